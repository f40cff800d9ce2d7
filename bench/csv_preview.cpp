// Previewing the last page of a 1 GiB CSV against `wc -l` on the same file. The page reads
// and checks every record before it but keeps only the page, so its peak memory must stay
// flat (target: under 64 MiB) and its time within 1.5x of `wc -l`. Each measured run is a child
// process, so its peak resident memory comes from wait4 alone. The same preview with no thread
// able to start gives the single-threaded scan, which the threads must never be slower than:
// also on a second file with an inch mark (a quote the reader keeps as text) in one record out
// of every 10,000. Then, with the last page shown once, pages anywhere in the unchanged clean
// file (target: each under 50 ms).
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
#include <functional>
#include <optional>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/csv_options.hpp"
#include "engine/csv_preview.hpp"
#include "engine/workspace.hpp"
#include "scratch.hpp"
#include "support/no_threads.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTargetBytes = 1ull << 30;
constexpr std::uint64_t kPageRecords = 200;

// One generated file and what was measured on it.
struct File {
    const char* name;
    std::uint64_t stray_every;  // records per inch mark; 0 for none
    fs::path path = {};
    std::uint64_t records = 0;
    double wc_seconds = 0;
    double preview_seconds = 0;
    double alone_seconds = 0;
};

File g_clean{.name = "clean", .stray_every = 0};
File g_inch_marks{.name = "inch_marks", .stray_every = 10'000};
double g_later_mean_seconds = 0;
double g_later_max_seconds = 0;

// Records of five fields; every fourth quotes a comma and a doubled quote, every eighth holds
// non-ASCII text, so the quoted path and UTF-8 checks are part of the measured work.
void generate(File& file) {
    std::FILE* out = std::fopen(file.path.c_str(), "wb");
    if (!out) bench::die("cannot create the CSV");
    std::string chunk = "id,name,price,note,city\n";
    std::uint64_t bytes = 0;
    while (bytes < kTargetBytes) {
        const std::uint64_t id = file.records + 1;
        chunk += std::to_string(id);
        chunk += ",item ";
        chunk += std::to_string(id * 7919 % 100000);
        chunk += ',';
        chunk += std::to_string(id % 1000);
        chunk += '.';
        chunk += std::to_string(id % 100);
        if (file.stray_every && id % file.stray_every == 0) {
            chunk += ",12\" pizza box,";
        } else {
            chunk += id % 4 == 0 ? ",\"packed, \"\"fragile\"\" goods\"," : ",plain note text,";
        }
        chunk += id % 8 == 0 ? "Besançon\n" : "Springfield\n";
        ++file.records;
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
    double cpu_seconds;  // user and system time of the child's threads
};

Run measure_child(pid_t pid) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        bench::die("a measured run failed");
    }
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {0, usage.ru_maxrss, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

Run run_wc(const File& file) {
    const auto start = std::chrono::steady_clock::now();
    const char* argv[] = {"wc", "-l", file.path.c_str(), nullptr};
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

// With `alone`, no thread can start in the child, so the reader passes every record itself.
Run run_preview(const File& file, bool alone) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::optional<testing_support::NoNewThreads> no_threads;
        if (alone) no_threads.emplace();
        auto workspace = engine::Workspace::create_new(bench::scratch / "app");
        if (!workspace) _exit(2);
        auto info = (*workspace)->open(file.path, false);
        if (!info) _exit(3);
        auto page = (*workspace)->preview(info->id, engine::CsvOptions{"auto", true}, file.records - kPageRecords);
        if (!page || page->rows.size() != kPageRecords || page->has_more) _exit(4);
        _exit(0);
    }
    Run run = measure_child(pid);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

void report(benchmark::State& state, const File& file, const std::function<Run()>& run, double& seconds_out) {
    double total = 0;
    double cpu = 0;
    long peak = 0;
    for (auto _ : state) {
        Run r = run();
        state.SetIterationTime(r.seconds);
        total += r.seconds;
        cpu += r.cpu_seconds;
        peak = std::max(peak, r.peak_kib);
    }
    seconds_out = total / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file.path)));
}

// wc, the preview with threads and the preview alone, one after the other on the same file.
void register_file(File& file) {
    const std::string name = file.name;
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    };
    timed(benchmark::RegisterBenchmark(("WcLines/" + name).c_str(), [&file](benchmark::State& state) {
        report(state, file, [&] { return run_wc(file); }, file.wc_seconds);
    }));
    timed(benchmark::RegisterBenchmark(("PreviewLastPage/" + name).c_str(), [&file](benchmark::State& state) {
        report(state, file, [&] { return run_preview(file, false); }, file.preview_seconds);
        state.counters["x_wc"] = file.wc_seconds > 0 ? file.preview_seconds / file.wc_seconds : 0;
    }));
    timed(benchmark::RegisterBenchmark(("PreviewLastPageAlone/" + name).c_str(), [&file](benchmark::State& state) {
        report(state, file, [&] { return run_preview(file, true); }, file.alone_seconds);
        state.counters["x_wc"] = file.wc_seconds > 0 ? file.alone_seconds / file.wc_seconds : 0;
        state.counters["threads_x_alone"] = file.alone_seconds > 0 ? file.preview_seconds / file.alone_seconds : 0;
    }));
}

// Pages at random offsets of the same open source after its last page was read once.
void BM_LaterPage(benchmark::State& state) {
    auto workspace = engine::Workspace::create_new(bench::scratch / "later");
    if (!workspace) bench::die("cannot create the workspace");
    auto info = (*workspace)->open(g_clean.path, false);
    if (!info) bench::die("cannot open the CSV");
    const engine::CsvOptions options{"auto", true};
    if (!(*workspace)->preview(info->id, options, g_clean.records - kPageRecords)) bench::die("the last page failed");
    std::mt19937_64 random(13);
    double total = 0;
    for (auto _ : state) {
        const std::uint64_t offset = random() % g_clean.records;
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

}  // namespace

int main(int argc, char** argv) {
    const fs::path scratch = bench::make_scratch();
    benchmark::Initialize(&argc, argv);
    for (File* file : {&g_clean, &g_inch_marks}) {
        file->path = scratch / (std::string(file->name) + ".csv");
        generate(*file);
        run_wc(*file);  // warm the page cache, so both tools read from memory
        register_file(*file);
    }
    benchmark::RegisterBenchmark("LaterPage/clean", BM_LaterPage)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(200);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench::scratch, ec);
    for (const File* file : {&g_clean, &g_inch_marks}) {
        std::printf("%s: records %llu, last page/wc %.2fx, alone/wc %.2fx, threads/alone %.2fx\n", file->name,
                    static_cast<unsigned long long>(file->records), file->preview_seconds / file->wc_seconds,
                    file->alone_seconds / file->wc_seconds, file->preview_seconds / file->alone_seconds);
    }
    std::printf("later page: mean %.2f ms, max %.2f ms\n", g_later_mean_seconds * 1000, g_later_max_seconds * 1000);
    return 0;
}
