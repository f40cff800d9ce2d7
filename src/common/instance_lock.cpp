/*
 * Guards against a second running copy with an open-file-description write lock on a lock file.
 * take_instance_lock creates the directory and the file, tries the lock without waiting, and hands
 * the descriptor, and with it the lock, to the returned InstanceLock. instance_lock_held only asks
 * whether such a lock would conflict, without placing one.
 */
#include "common/instance_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace common {
namespace {

// The whole file, write-locked. Open-file-description locks, unlike classic record locks, are
// not dropped when any other descriptor of the file in this process closes.
struct flock whole_file(short type) {
    // Value-initialized, so l_start and l_len are zero, which spans the whole file, and l_pid is
    // zero, as OFD lock commands require.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

std::string cannot(const char* what, const std::filesystem::path& path, const std::string& error) {
    return std::string("Could not ") + what + " " + lossy_utf8(path.native()) + ": " + error;
}

}  // namespace

Result<std::optional<InstanceLock>> take_instance_lock(const std::filesystem::path& directory) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return fail(cannot("create", directory, os_error_text(ec)));
    const auto path = directory / kInstanceLockFile;
    Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return fail(cannot("open", path, last_os_error()));
    auto lock = whole_file(F_WRLCK);
    if (::fcntl(file.get(), F_OFD_SETLK, &lock) != 0) {
        // A lock held elsewhere is an answer, not an error, so the caller gets an empty optional
        // rather than a failure text.
        if (errno == EAGAIN || errno == EACCES) return std::optional<InstanceLock>();
        return fail(cannot("lock", path, last_os_error()));
    }
    return std::optional<InstanceLock>(InstanceLock(std::move(file)));
}

bool instance_lock_held(const std::filesystem::path& directory) {
    Fd file(::open((directory / kInstanceLockFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return false;
    auto lock = whole_file(F_WRLCK);
    // F_OFD_GETLK rewrites l_type to F_UNLCK when nothing would conflict. A missing file, checked
    // above, likewise means no holder.
    return ::fcntl(file.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

}  // namespace common
