#include "platform/gtk/restart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "common/os_error.hpp"

namespace platform::gtk {

// The child waits for the end of a pipe whose only writer is this process, so the
// single-instance name is free when the new one starts.
void start_after_exit(const std::filesystem::path& executable) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::cerr << "Could not restart Quorvane SQL: " << common::last_os_error() << "\n";
        return;
    }
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};
    pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::close(fds[1]);
        ::setsid();
        if (fds[0] > 3) ::close_range(3, fds[0] - 1, 0);
        ::close_range(fds[0] + 1, ~0U, 0);
        char byte;
        while (::read(fds[0], &byte, 1) != 0) {
        }
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    if (child < 0) std::cerr << "Could not restart Quorvane SQL: " << common::last_os_error() << "\n";
    ::close(fds[0]);  // the write end closes when this process ends
}

}  // namespace platform::gtk
