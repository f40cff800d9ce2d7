#pragma once
// Timing and peak-memory helpers the export benchmarks share.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace bench {

inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs, so a stray hiccup of the machine does not decide the ratio.
// `run` gets the number of the run, from 0.
inline double best(int repeats, const std::function<void(int)>& run) {
    double fastest = 1e300;
    for (int i = 0; i < repeats; ++i) fastest = std::min(fastest, seconds([&] { run(i); }));
    return fastest;
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
inline long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Peak resident memory of an export of `rows` rows in a child process: `prepare` opens what the
// export needs (connections must not cross a fork) and returns the export, which answers an
// error text or "". The peak is reset between the two, so the growth is the export's own.
// Returns whether the child succeeded.
inline bool export_peak(std::size_t rows, const std::function<std::function<std::string()>()>& prepare) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        auto work = prepare();
        std::ofstream("/proc/self/clear_refs") << "5";
        const long start = status_kib("VmRSS:");
        if (std::string error = work(); !error.empty()) {
            std::fprintf(stderr, "export of %zu rows failed: %s\n", rows, error.c_str());
            _exit(1);
        }
        std::printf("  export of %9zu rows to CSV: peak RSS %6ld KiB, growth during export %5ld KiB\n", rows,
                    status_kib("VmHWM:"), status_kib("VmHWM:") - start);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
