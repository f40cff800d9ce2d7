// Remote CSV export against psql's \copy on the same query, in one run, plus the peak memory of
// an export at a tenth of the rows and at all of them.
//
//   build/bench/bench_remote_export [rows]        (default 1,000,000; needs psql on PATH)
//
// Starts only the test servers' PostgreSQL, with the tests' own recipe in a fresh folder, fills
// one table of eight columns, and stops it and removes the folder at the end.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "measure.hpp"
#include "scratch.hpp"
#include "remote/workspace.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kRepeats = 3;

using bench::die;
using bench::need;
using bench::shell;

std::map<std::string, std::string> read_env(const fs::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// This process's user and system CPU seconds so far.
std::pair<double, double> cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {secs(usage.ru_utime), secs(usage.ru_stime)};
}

struct Server {
    remote::ConnectRequest request;
    std::string psql;  // the psql command line up to its -c
};

std::shared_ptr<remote::RemoteWorkspace> connected(const Server& server, const fs::path& app, std::string& id) {
    fs::create_directories(app);
    auto workspace = need(remote::RemoteWorkspace::create_new(app), "workspace");
    id = need(workspace->connect(server.request), "connect").id;
    return workspace;
}

// Peak resident memory of one export with a connection of its own.
void export_memory(const Server& server, const fs::path& dir, std::size_t rows) {
    const bool ok = bench::export_peak(rows, [&] {
        std::string id;
        auto workspace = connected(server, dir / "memory-app", id);
        return std::function<std::string()>([workspace, id, dir, rows] {
            auto written = workspace->export_(id, "SELECT * FROM b ORDER BY id LIMIT " + std::to_string(rows),
                                              dir / "memory.csv", "csv");
            if (!written) return written.error();
            return *written == rows ? std::string() : "wrote " + std::to_string(*written) + " rows";
        });
    });
    if (!ok) die("memory run failed");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
    const fs::path dir = bench::make_scratch();

    const fs::path servers = dir / "servers.env";
    const std::string stop_servers = std::string(QVSQL_SOURCE_DIR "/tests/servers/stop ") + servers.string() + " >/dev/null";
    shell(std::string(QVSQL_SOURCE_DIR "/tests/servers/start ") + servers.string() + " postgres >/dev/null");
    bench::undo_on_failure = [stop_servers] { std::system(stop_servers.c_str()); };
    auto env = read_env(servers);
    Server server;
    server.request.profile = {"bench", "postgres", "127.0.0.1", static_cast<std::uint16_t>(std::stoi(env["PG_PORT"])),
                              env["PG_USER"], "postgres", "disabled", std::nullopt, std::nullopt};
    server.request.password = env["PG_PASSWORD"];
    ::setenv("PGPASSWORD", env["PG_PASSWORD"].c_str(), 1);
    server.psql = "psql -X -q -h 127.0.0.1 -p " + env["PG_PORT"] + " -U " + env["PG_USER"] + " -d postgres";

    // Eight columns of the kinds a report holds, each through its own conversion.
    shell(server.psql +
          " -c \"CREATE TABLE b AS SELECT g::int8 AS id, (g % 1000)::int4 AS qty, g / 7.0::float8 AS ratio, "
          "(g % 100000) / 100.0::numeric(12,2) AS price, md5(g::text) AS name, "
          "timestamp '2024-01-01' + g * interval '1 second' AS at, g % 2 = 0 AS even, "
          "CASE WHEN g % 5 = 0 THEN NULL ELSE 'note, ' || g END AS note "
          "FROM generate_series(1, " + std::to_string(rows) + ") g\" -c \"VACUUM ANALYZE b\"");
    std::printf("%zu rows, 8 columns (int8, int4, float8, numeric, text, timestamp, bool, text with NULLs); best of %d runs each\n",
                rows, kRepeats);

    std::string id;
    auto workspace = connected(server, dir / "app", id);
    const fs::path ours_file = dir / "ours.csv", theirs_file = dir / "theirs.csv";
    const auto cpu_before = cpu_seconds();
    const double ours = bench::best(kRepeats, [&](int) {
        const auto count = need(workspace->export_(id, "SELECT * FROM b", ours_file, "csv"), "export");
        if (count != rows) die("exported " + std::to_string(count) + " rows");
    });
    const auto cpu_after = cpu_seconds();
    const double theirs = bench::best(kRepeats, [&](int) {
        shell(server.psql + " -c \"\\copy (SELECT * FROM b) TO '" + theirs_file.string() + "' CSV\"");
    });
    std::printf("export CSV: ours %.3f s, psql \\copy %.3f s, ratio %.2f (%.1f MB vs %.1f MB)\n", ours, theirs,
                ours / theirs, static_cast<double>(fs::file_size(ours_file)) / 1e6,
                static_cast<double>(fs::file_size(theirs_file)) / 1e6);
    std::printf("  ours per run: %.3f s user, %.3f s system CPU\n", (cpu_after.first - cpu_before.first) / kRepeats,
                (cpu_after.second - cpu_before.second) / kRepeats);
    workspace.reset();

    for (std::size_t count : {rows / 10, rows}) export_memory(server, dir, count);

    bench::undo_on_failure = nullptr;
    shell(stop_servers);
    fs::remove_all(dir);
    return 0;
}
