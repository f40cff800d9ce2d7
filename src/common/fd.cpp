/*
 * Closes an owned descriptor when its owner is destroyed, and writes a buffer in full.
 */
#include "common/fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"

namespace common {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        // A short write leaves the unwritten rest for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace common
