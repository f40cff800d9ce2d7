// CSV import and CSV/JSON export against the sqlite3 shell, on the same generated data in one
// run, plus the peak memory of an export as its row count grows.
//
//   build/bench/bench_import_export [rows]        (default 1,000,000; needs sqlite3 on PATH)
//
// Everything lives in a fresh folder under the temporary directory, removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/csv_import.hpp"
#include "engine/csv_options.hpp"
#include "engine/workspace.hpp"
#include "measure.hpp"
#include "scratch.hpp"

namespace fs = std::filesystem;

namespace {

// Each timing is the best of three runs, through bench::best.
constexpr int kRepeats = 3;

using bench::die;
using bench::need;
using bench::shell;

// Eight columns of the kinds users import: two integers (one with gaps), two reals, and texts
// of which some need quoting.
void generate_csv(const fs::path& path, std::size_t rows) {
    // The second city is stored already quoted because it holds a comma. Zürich adds non-ASCII
    // text.
    static constexpr const char* kCities[] = {"Lisbon", "\"San Jose, CA\"", "Zürich", "Osaka", "Nairobi"};
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) die("cannot create " + path.string());
    std::string line = "id,qty,price,ratio,name,city,note,code\n";
    // A fixed seed makes every run generate the same file for the same row count.
    std::uint64_t state = 88172645463325252ull;
    // Xorshift with shifts 13, 7 and 17, so one 64-bit state yields each row's values.
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (std::size_t i = 1; i <= rows; ++i) {
        const std::uint64_t r = next();
        line += std::to_string(i);
        line += ',';
        // When r % 10 == 0 (one row in ten), qty is left empty; these are the gaps.
        if (r % 10) line += std::to_string(r % 100000);
        line += ',';
        // For r = 1234567: 234567 / 100 = 2345 and 67, giving "2345.67". When r % 100 is under 10,
        // only one decimal digit is written.
        line += std::to_string(r % 1000000 / 100) + "." + std::to_string(r % 100);
        line += ",0.";
        line += std::to_string(r % 9999991);
        line += ",name_" + std::to_string(r % 77777);
        line += ',';
        line += kCities[r % 5];
        // One row in seven (r % 7 == 0) gets a quoted note with doubled quotes and a comma.
        line += r % 7 ? ",plain note text" : ",\"said \"\"hello\"\", then left\"";
        line += ",C" + std::to_string(r % 4096) + "\n";
        // The buffer is written once it passes 64 KiB, which bounds its size.
        if (line.size() > (1 << 16)) {
            std::fwrite(line.data(), 1, line.size(), file);
            line.clear();
        }
    }
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

// Single quotes keep each path as one shell word.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Peak resident memory of one export with a workspace of its own.
void export_memory(const fs::path& database, const fs::path& dir, std::size_t rows) {
    // The workspace is created and the database opened in the preparing step, before the peak is
    // reset, so only the export counts toward growth. The returned work holds its own copy of the
    // shared_ptr.
    const bool ok = bench::export_peak(rows, [&] {
        auto workspace = need(engine::Workspace::create_new(dir / "memory-app"), "workspace");
        const std::string id = need(workspace->open(database, false), "open database").id;
        return std::function<std::string()>([workspace, id, dir, rows] {
            auto written =
                workspace->export_(id, "SELECT * FROM t LIMIT " + std::to_string(rows), dir / "memory.csv", "csv");
            // An empty text means success to export_peak.
            return written ? std::string() : written.error();
        });
    });
    if (!ok) die("memory run failed");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
    const fs::path dir = bench::make_scratch();

    const fs::path csv = dir / "data.csv";
    generate_csv(csv, rows);
    std::printf("%zu rows, 8 columns, %.1f MB of CSV; best of %d runs each\n", rows,
                static_cast<double>(fs::file_size(csv)) / 1e6, kRepeats);

    auto workspace = need(engine::Workspace::create_new(dir / "app"), "workspace");
    const std::string csv_id = need(workspace->open(csv, false), "open CSV").id;
    // The fingerprint is taken once and passed to every import of the unchanged CSV.
    const std::string fingerprint = need(engine::fingerprint(csv), "fingerprint");
    const engine::CsvOptions options{"auto", true};
    const std::vector<engine::ImportColumn> columns{
        {0, "id", "INTEGER"}, {1, "qty", "INTEGER"}, {2, "price", "REAL"}, {3, "ratio", "REAL"},
        {4, "name", "TEXT"},  {5, "city", "TEXT"},   {6, "note", "TEXT"},  {7, "code", "TEXT"}};

    std::string database_id;
    // Each run creates a fresh database, ours0 to ours2, so every import starts from an empty
    // file. database_id ends up holding the last one.
    const double ours_import = bench::best(kRepeats, [&](int run) {
        const fs::path db = dir / ("ours" + std::to_string(run) + ".sqlite");
        database_id = need(workspace->create(db), "create database").id;
        const auto count = need(workspace->import_csv(csv_id, database_id, options, "t", columns, fingerprint), "import");
        // Any row count other than `rows` aborts the benchmark.
        if (count != rows) die("imported " + std::to_string(count) + " rows");
    });
    const double shell_import = bench::best(kRepeats, [&](int run) {
        // Each shell run writes to its own new file, so table t never already exists.
        shell("sqlite3 " + quoted(dir / ("shell" + std::to_string(run) + ".sqlite")) + " \".import --csv " +
              csv.string() + " t\"");
    });
    std::printf("import  CSV : ours %.3f s, sqlite3 shell %.3f s, ratio %.2f\n", ours_import, shell_import,
                ours_import / shell_import);

    // ours2.sqlite is the database of the last import, the one database_id refers to. The shell
    // exports and the memory runs read this same data.
    const fs::path source = dir / ("ours" + std::to_string(kRepeats - 1) + ".sqlite");
    for (const char* format : {"csv", "json"}) {
        const fs::path ours_file = dir / (std::string("ours.") + format);
        const fs::path shell_file = dir / (std::string("shell.") + format);
        const double ours = bench::best(kRepeats, [&](int) {
            const auto count = need(workspace->export_(database_id, "SELECT * FROM t", ours_file, format), "export");
            if (count != rows) die("exported " + std::to_string(count) + " rows");
        });
        // The header flag matches the CSV export, which includes one, so the file sizes can be
        // compared.
        const std::string mode = std::string(format) == "csv" ? "-header -csv" : "-json";
        const double theirs = bench::best(kRepeats, [&](int) {
            shell("sqlite3 " + mode + " " + quoted(source) + " 'SELECT * FROM t' > " + quoted(shell_file));
        });
        std::printf("export %-5s: ours %.3f s, sqlite3 shell %.3f s, ratio %.2f (%.1f MB vs %.1f MB)\n", format, ours,
                    theirs, ours / theirs, static_cast<double>(fs::file_size(ours_file)) / 1e6,
                    static_cast<double>(fs::file_size(shell_file)) / 1e6);
    }

    // With the default count, peaks are measured for 100,000 and 1,000,000 rows.
    for (std::size_t count : {rows / 10, rows}) export_memory(source, dir, count);

    // The workspace is released before its folder is deleted.
    workspace.reset();
    fs::remove_all(dir);
    return 0;
}
