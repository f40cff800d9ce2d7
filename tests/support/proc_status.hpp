#pragma once
// A memory figure of a process from the kernel's /proc/<pid>/status.
#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
inline std::size_t status_kib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stoul(line.substr(field.size() + 1));
    throw std::runtime_error("no " + std::string(field) + " for process " + std::to_string(pid));
}

}  // namespace testing_support
