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

// What a child process measured around its work, in KiB and seconds.
struct Peak {
    long start_kib;  // resident memory just before the work
    long peak_kib;   // peak resident memory once it ended
    double seconds;
    long growth_kib() const { return peak_kib - start_kib; }
};

// Runs work in a child process so that its peak is its own: `prepare` opens what the work needs
// (connections must not cross a fork) and returns the work, which answers a text. The peak is
// reset between the two, so the growth is the work's own. `report` prints the answer and the
// figures and says whether the child succeeded; so does the return value.
inline bool peak_in_child(const std::function<std::function<std::string()>()>& prepare,
                          const std::function<bool(const std::string& answer, const Peak&)>& report) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        auto work = prepare();
        std::ofstream("/proc/self/clear_refs") << "5";
        Peak peak{status_kib("VmRSS:"), 0, 0};
        std::string answer;
        peak.seconds = seconds([&] { answer = work(); });
        peak.peak_kib = status_kib("VmHWM:");
        const bool ok = report(answer, peak);
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Peak resident memory of an export of `rows` rows, as `peak_in_child` measures it; the export
// answers an error text or "".
inline bool export_peak(std::size_t rows, const std::function<std::function<std::string()>()>& prepare) {
    return peak_in_child(prepare, [rows](const std::string& error, const Peak& peak) {
        if (!error.empty()) {
            std::fprintf(stderr, "export of %zu rows failed: %s\n", rows, error.c_str());
            return false;
        }
        std::printf("  export of %9zu rows to CSV: peak RSS %6ld KiB, growth during export %5ld KiB\n", rows,
                    peak.peak_kib, peak.growth_kib());
        return true;
    });
}

}  // namespace bench
