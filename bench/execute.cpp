// Local runs against a plain sqlite3 loop doing the same reads on the same file:
//   aggregate  one aggregate over a 1,000,000-row table (target: at most 1.10x the plain loop)
//   page       a 200-row page of a 20-column table of short texts, numbers and small blobs
//              (target: under 1 ms of CPU beyond what the plain loop spends in SQLite)
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engine/workspace.hpp"
#include "scratch.hpp"

namespace {

constexpr const char* kAggregate = "SELECT count(*), sum(val), avg(grp), max(label) FROM big";
// kPage carries no LIMIT. The plain loop stops itself after kPageRows steps, so it reads 200 of
// the 1,000 rows of wide.
constexpr const char* kPage = "SELECT * FROM wide";
constexpr int kPageRows = 200;

// Builds both tables in one transaction with journaling and syncing off. Table big gets 1,000,000
// rows with grp from 0 to 96 and val = x * 0.25. Table wide gets 1,000 rows of 20 columns: texts
// that include an empty one and a non-ASCII one, integers that include 9007199254740993 (above
// 2^53, so a double cannot hold it exactly), reals, and random and zero blobs.
constexpr const char* kGenerate = R"sql(
PRAGMA journal_mode=OFF;
PRAGMA synchronous=OFF;
BEGIN;
CREATE TABLE big(id INTEGER PRIMARY KEY, grp INTEGER, val REAL, label TEXT);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000)
INSERT INTO big SELECT x, x % 97, x * 0.25, 'row ' || x FROM c;
CREATE TABLE wide(
  t0 TEXT, t1 TEXT, t2 TEXT, t3 TEXT, t4 TEXT, t5 TEXT, t6 TEXT, t7 TEXT,
  i0 INTEGER, i1 INTEGER, i2 INTEGER, i3 INTEGER, i4 INTEGER, i5 INTEGER,
  r0 REAL, r1 REAL, r2 REAL,
  b0 BLOB, b1 BLOB, b2 BLOB);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000)
INSERT INTO wide SELECT
  'name ' || x, 'city ' || (x % 50), 'code-' || x, 'note', 'ünïcode ' || x, '', 'x', printf('%08d', x),
  x, -x, x * 1000003, x % 7, 0, 9007199254740993,
  x / 3.0, x * 1.5, -x / 7.0,
  randomblob(8), randomblob(16), zeroblob(12)
FROM c;
COMMIT;
)sql";

// State shared by prepare, the benchmarks and finish: the database file, the workspace and its id
// for that file, and a separate read-only connection for the plain loop.
struct Data {
    std::filesystem::path file;
    std::shared_ptr<engine::Workspace> workspace;
    std::string id;
    sqlite3* plain = nullptr;
};

// A function-local static gives every caller the same Data.
Data& data() {
    static Data d;
    return d;
}

// Must run before any benchmark. It writes the database with a throwaway connection that is closed
// before the workspace opens the file, and only then opens the plain connection.
void prepare() {
    Data& d = data();
    const std::filesystem::path dir = bench::make_scratch();
    d.file = dir / "bench.sqlite";

    sqlite3* db = nullptr;
    if (sqlite3_open(d.file.c_str(), &db) != SQLITE_OK) bench::die("cannot create the database");
    char* error = nullptr;
    // On failure, die gets sqlite3_exec's own error message.
    if (sqlite3_exec(db, kGenerate, nullptr, nullptr, &error) != SQLITE_OK) bench::die(error);
    sqlite3_close(db);

    d.workspace = bench::need(engine::Workspace::create_new(dir / "app"), "workspace");
    d.id = bench::need(d.workspace->open(d.file, false), "open").id;
    if (sqlite3_open_v2(d.file.c_str(), &d.plain, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        bench::die("cannot open the database");
}

// Closes both users of the file before deleting the scratch folder, so nothing still holds it
// open.
void finish() {
    Data& d = data();
    sqlite3_close(d.plain);
    d.workspace.reset();
    std::error_code ec;
    std::filesystem::remove_all(bench::scratch, ec);
}

// Each iteration sends the whole statement through the workspace. A failed call skips the
// benchmark with its error instead of being timed.
void run_execute(benchmark::State& state, const char* sql) {
    for (auto _ : state) {
        auto result = data().workspace->execute(data().id, sql, 0, false, false);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        // DoNotOptimize on the result sets keeps the call and its result from being discarded.
        benchmark::DoNotOptimize(result->sets.data());
    }
}

// Steps up to `rows` rows and reads every value the way the grid needs it.
void run_plain(benchmark::State& state, const char* sql, int rows) {
    sqlite3* db = data().plain;
    for (auto _ : state) {
        // The statement is prepared and finalized inside the loop, so that cost falls in every
        // timed iteration.
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            return;
        }
        const int columns = sqlite3_column_count(statement);
        // With rows = 1 for the aggregate, only the single result row is stepped; for the page, at
        // most 200 rows are stepped.
        for (int row = 0; row < rows && sqlite3_step(statement) == SQLITE_ROW; ++row) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                    case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(statement, c)); break;
                    case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(statement, c)); break;
                    case SQLITE_TEXT: benchmark::DoNotOptimize(sqlite3_column_text(statement, c)); break;
                    case SQLITE_BLOB: benchmark::DoNotOptimize(sqlite3_column_blob(statement, c)); break;
                    default: break;
                }
                // The byte count is read for every column, NULL included, after the typed value.
                benchmark::DoNotOptimize(sqlite3_column_bytes(statement, c));
            }
        }
        sqlite3_finalize(statement);
    }
}

// Keeps each benchmark's CPU time per iteration (microseconds) for the closing comparison.
class Recorder : public benchmark::ConsoleReporter {
public:
    // Prints as usual, then keeps only per-iteration runs, skipping aggregate rows.
    // GetAdjustedCPUTime is in the benchmark's own unit, which is microseconds because every
    // registration sets kMicrosecond.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) cpu_us[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    std::map<std::string, double> cpu_us;
};

// Numbers are written with to_chars, never through the process locale.
std::string fixed(double value, int precision) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision).ptr;
    return std::string(buffer, end);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    prepare();
    benchmark::RegisterBenchmark("aggregate/execute", run_execute, kAggregate)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("aggregate/plain", run_plain, kAggregate, 1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("page/execute", run_execute, kPage)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("page/plain", run_plain, kPage, kPageRows)->Unit(benchmark::kMicrosecond);

    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    finish();

    auto& t = recorder.cpu_us;
    // A ratio is printed only when both of its benchmarks ran, so a filter that excludes one of
    // them drops the line. For example, 1,100 us against 1,000 us prints 1.100x.
    if (t.count("aggregate/execute") && t.count("aggregate/plain"))
        std::cout << "aggregate: execute / plain = " << fixed(t["aggregate/execute"] / t["aggregate/plain"], 3)
                  << "x (target at most 1.10x)\n";
    if (t.count("page/execute") && t.count("page/plain"))
        std::cout << "page: execute / plain = " << fixed(t["page/execute"] / t["page/plain"], 3)
                  << "x; CPU beyond the plain loop = " << fixed(t["page/execute"] - t["page/plain"], 1)
                  << " us (target under 1000 us)\n";
    benchmark::Shutdown();
    return 0;
}
