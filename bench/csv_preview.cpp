// Previewing the last page of a 1 GiB CSV against `wc -l` on the same file. The page reads
// and checks every record before it but keeps only the page, so its peak memory must stay
// flat (target: under 64 MiB) and its time within 1.5x of `wc -l`. Each measured run is a child
// process, so its peak resident memory comes from wait4 alone. Then, with the last page shown
// once, pages anywhere in the unchanged file (target: each under 50 ms).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/csv_options.hpp"
#include "engine/csv_preview.hpp"
#include "engine/workspace.hpp"
#include "scratch.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTargetBytes = 1ull << 30;
constexpr std::uint64_t kPageRecords = 200;

fs::path g_csv;
std::uint64_t g_records = 0;
double g_wc_seconds = 0;
double g_preview_seconds = 0;
double g_later_mean_seconds = 0;
double g_later_max_seconds = 0;

// Records of five fields; every fourth quotes a comma and a doubled quote, every eighth holds
// non-ASCII text, so the quoted path and UTF-8 checks are part of the measured work.
void generate() {
    std::FILE* out = std::fopen(g_csv.c_str(), "wb");
    if (!out) bench::die("cannot create the CSV");
    std::string chunk = "id,name,price,note,city\n";
    std::uint64_t bytes = 0;
    while (bytes < kTargetBytes) {
        const std::uint64_t id = g_records + 1;
        chunk += std::to_string(id);
        chunk += ",item ";
        chunk += std::to_string(id * 7919 % 100000);
        chunk += ',';
        chunk += std::to_string(id % 1000);
        chunk += '.';
        chunk += std::to_string(id % 100);
        chunk += id % 4 == 0 ? ",\"packed, \"\"fragile\"\" goods\"," : ",plain note text,";
        chunk += id % 8 == 0 ? "Besançon\n" : "Springfield\n";
        ++g_records;
        if (chunk.size() >= (1 << 20)) {
            bytes += chunk.size();
            if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) bench::die("cannot write the CSV");
            chunk.clear();
        }
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size() || std::fclose(out) != 0) {
        bench::die("cannot write the CSV");
    }
}

struct Run {
    double seconds;
    long peak_kib;
};

Run measure_child(pid_t pid) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        bench::die("a measured run failed");
    }
    return {0, usage.ru_maxrss};
}

Run run_wc() {
    const auto start = std::chrono::steady_clock::now();
    const char* argv[] = {"wc", "-l", g_csv.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char**>(argv), environ) != 0) bench::die("cannot start wc");
    posix_spawn_file_actions_destroy(&actions);
    Run run = measure_child(pid);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

Run run_preview() {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        auto workspace = engine::Workspace::create_new(bench::scratch / "app");
        if (!workspace) _exit(2);
        auto info = (*workspace)->open(g_csv, false);
        if (!info) _exit(3);
        auto page = (*workspace)->preview(info->id, engine::CsvOptions{"auto", true}, g_records - kPageRecords);
        if (!page || page->rows.size() != kPageRecords || page->has_more) _exit(4);
        _exit(0);
    }
    Run run = measure_child(pid);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

void report(benchmark::State& state, Run (*run)(), double& seconds_out) {
    double total = 0;
    long peak = 0;
    for (auto _ : state) {
        Run r = run();
        state.SetIterationTime(r.seconds);
        total += r.seconds;
        peak = std::max(peak, r.peak_kib);
    }
    seconds_out = total / static_cast<double>(state.iterations());
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(g_csv)));
}

void BM_WcLines(benchmark::State& state) { report(state, run_wc, g_wc_seconds); }
void BM_PreviewLastPage(benchmark::State& state) {
    report(state, run_preview, g_preview_seconds);
    state.counters["x_wc"] = g_wc_seconds > 0 ? g_preview_seconds / g_wc_seconds : 0;
}

// Pages at random offsets of the same open source after its last page was read once.
void BM_LaterPage(benchmark::State& state) {
    auto workspace = engine::Workspace::create_new(bench::scratch / "later");
    if (!workspace) bench::die("cannot create the workspace");
    auto info = (*workspace)->open(g_csv, false);
    if (!info) bench::die("cannot open the CSV");
    const engine::CsvOptions options{"auto", true};
    if (!(*workspace)->preview(info->id, options, g_records - kPageRecords)) bench::die("the last page failed");
    std::mt19937_64 random(13);
    double total = 0;
    for (auto _ : state) {
        const std::uint64_t offset = random() % g_records;
        const auto start = std::chrono::steady_clock::now();
        auto page = (*workspace)->preview(info->id, options, offset);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!page || page->rows.empty()) bench::die("a later page failed");
        state.SetIterationTime(seconds);
        total += seconds;
        g_later_max_seconds = std::max(g_later_max_seconds, seconds);
    }
    g_later_mean_seconds = total / static_cast<double>(state.iterations());
    state.counters["max_ms"] = g_later_max_seconds * 1000;
}

BENCHMARK(BM_WcLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PreviewLastPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LaterPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    g_csv = bench::make_scratch() / "big.csv";
    generate();
    run_wc();  // warm the page cache, so both tools read from memory
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench::scratch, ec);
    std::printf("records: %llu, last page/wc: %.2fx, later page: mean %.2f ms, max %.2f ms\n",
                static_cast<unsigned long long>(g_records), g_preview_seconds / g_wc_seconds,
                g_later_mean_seconds * 1000, g_later_max_seconds * 1000);
    return 0;
}
