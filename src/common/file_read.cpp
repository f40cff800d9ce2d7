/*
 * Opens a path read-only and non-blocking, keeps the descriptor only when fstat shows a regular
 * file, then restores blocking reads. open_checked reports failure through an out value, where 0
 * means a special file rather than an errno; open_for_reading turns it into OS text or a message
 * naming the path, and refuse_special_file fails only in that special case. read_whole_file reads
 * in 64 KiB chunks up to the limit.
 */
#include "common/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace common {
namespace {

// Anything neither regular nor a directory counts as special.
bool special(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

std::string special_file(const std::filesystem::path& path) {
    return lossy_utf8(path.native()) + " is not a regular file.";
}

// A descriptor, or -1 with `error` the errno to report or 0 for a special file.
int open_checked(const std::filesystem::path& path, int& error) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat st {};
    if (fd < 0) {
        error = errno;
        // A socket cannot be opened at all; it is still named as what it is.
        if (::stat(path.c_str(), &st) == 0 && special(st.st_mode)) error = 0;
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        // A directory gets EISDIR, so its OS text matches a failed read; other types give 0.
        error = S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(fd);
        return -1;
    }
    // Later reads of a regular file block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

Result<int> open_for_reading(const std::filesystem::path& path) {
    int error = 0;
    const int fd = open_checked(path, error);
    if (fd >= 0) return fd;
    return fail(error ? os_error_text(error) : special_file(path));
}

Status refuse_special_file(const std::filesystem::path& path) {
    int error = 0;
    const int fd = open_checked(path, error);
    if (fd >= 0) ::close(fd);
    if (fd < 0 && error == 0) return fail(special_file(path));
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
    auto opened = open_for_reading(path);
    if (!opened) return fail(opened.error());
    const int fd = *opened;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        // Each read asks for no more than the bytes still allowed, so the result never exceeds
        // limit.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            ::close(fd);
            return fail(os_error_text(error));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace common
