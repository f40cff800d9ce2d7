#pragma once
// A memory figure of a process from the kernel's /proc/<pid>/status, whether it is idle, and
// the text of a file of a process that may end while it is read.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

// The whole of a /proc file, or what was read of it before its process ended: reading a file of
// a process that has just ended fails (ESRCH), which the C++ streams would throw as an error.
inline std::string proc_text(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
inline std::size_t status_kib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stoul(line.substr(field.size() + 1));
    throw std::runtime_error("no " + std::string(field) + " for process " + std::to_string(pid));
}

// Whether every thread of the process sleeps (state S in /proc/<pid>/task/<tid>/stat): nothing
// it was handed is still being worked on.
inline bool all_threads_sleep(pid_t pid) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which is in parentheses and may hold any of them.
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'S') return false;
    }
    return !error;
}

}  // namespace testing_support
