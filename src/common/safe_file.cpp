#include "common/safe_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/crypto.hpp"
#include "common/fd.hpp"
#include "common/file_identity.hpp"
#include "common/os_error.hpp"

namespace common {

namespace {

constexpr std::size_t kBufferSize = 8192;
// How much written data may wait before its write-back to the disk is started.
constexpr std::uint64_t kWriteBackStep = 8 * 1024 * 1024;
constexpr int kNamedAttempts = 100;
constexpr const char* kHeldByAnotherSave = "Another save to this file is running.";

// The descriptor, or the negated errno.
int create_exclusive(const std::filesystem::path& path, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
}

// 0, or the errno of the failed lock.
int lock_exclusive(int fd, int flags) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | flags);
    } while (rc < 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// A file system that keeps no locks still takes saves, only without telling leftovers apart.
bool without_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

enum class Leftover { removed, gone, held, foreign };

// A marked temporary file whose writer is gone (killed, or the machine lost power) would block
// every later save to its destination. A live writer holds its lock until the rename, so a
// file nobody holds is a leftover and goes. Anything that is not a plain file stays put.
Leftover remove_if_abandoned(const std::filesystem::path& temp, int& error) {
    int fd;
    do {
        fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? Leftover::gone : Leftover::foreign;
    struct stat st {};
    Leftover outcome = Leftover::removed;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        outcome = Leftover::foreign;
    } else if (const int locked = lock_exclusive(fd, LOCK_NB); locked != 0) {
        outcome = locked == EWOULDBLOCK ? Leftover::held : Leftover::foreign;
    } else if (!names_open_file(temp, fd)) {
        outcome = Leftover::gone;  // replaced meanwhile: look again
    } else if (::unlink(temp.c_str()) != 0) {
        error = errno;
        outcome = Leftover::foreign;
    }
    ::close(fd);
    return outcome;
}

// ".tmp" and six letters and digits that stand for the destination's name: the temporary file
// of a destination is always the same one, so the next write to it finds what a killed writer
// left there, while names that end up side by side in one folder stay distinct.
std::filesystem::path hidden_temporary(const std::filesystem::path& destination) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string digest = sha256(destination.filename().string());
    std::string name = ".tmp";
    for (std::size_t i = 0; i < 6; ++i)
        name.push_back(alphabet[static_cast<unsigned char>(digest[i]) % alphabet.size()]);
    return destination.parent_path() / name;
}

}  // namespace

Result<SafeFile> SafeFile::create_marked(const std::filesystem::path& destination, std::string_view marker) {
    std::filesystem::path temp = destination;
    temp.replace_extension(marker);
    return create_named(destination, std::move(temp), 0666);
}

Result<SafeFile> SafeFile::create_named(const std::filesystem::path& destination, std::filesystem::path temp,
                                        mode_t mode) {
    for (int attempt = 0; attempt < kNamedAttempts; ++attempt) {
        const int fd = create_exclusive(temp, mode);
        if (fd >= 0) {
            // Between the creation and the lock another save may have judged the file abandoned
            // and removed it; the lock is only worth anything on the file the name still shows.
            if (const int locked = lock_exclusive(fd, 0); locked != 0 && !without_locks(locked)) {
                if (names_open_file(temp, fd)) ::unlink(temp.c_str());
                ::close(fd);
                return fail(os_error_text(locked));
            }
            if (names_open_file(temp, fd)) return SafeFile(fd, std::move(temp), destination);
            ::close(fd);
            continue;
        }
        if (fd != -EEXIST) return fail(os_error_text(-fd));
        int error = EEXIST;
        switch (remove_if_abandoned(temp, error)) {
            case Leftover::removed:
            case Leftover::gone:
                continue;
            case Leftover::held:
                return fail(kHeldByAnotherSave);
            case Leftover::foreign:
                return fail(os_error_text(error));
        }
    }
    return fail(kHeldByAnotherSave);
}

Result<SafeFile> SafeFile::create_hidden(const std::filesystem::path& destination) {
    return create_named(destination, hidden_temporary(destination), 0600);
}

SafeFile::SafeFile(int fd, std::filesystem::path temp, std::filesystem::path destination)
    : fd_(fd), temp_(std::move(temp)), destination_(std::move(destination)) {
    buffer_.reserve(kBufferSize);
}

SafeFile::SafeFile(SafeFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      destination_(std::move(other.destination_)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      written_back_(other.written_back_),
      synced_(other.synced_),
      committed_(std::exchange(other.committed_, true)) {}

SafeFile::~SafeFile() {
    // Removed before the lock goes with the descriptor: once it is free, the name may already
    // belong to the next writer's file.
    if (!committed_) ::unlink(temp_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

Status SafeFile::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBufferSize) {
        if (auto ok = flush(); !ok) return ok;
        if (bytes.size() >= kBufferSize) return put(bytes);
    }
    buffer_.append(bytes);
    return {};
}

Status SafeFile::flush() {
    if (auto ok = put(buffer_); !ok) return ok;
    buffer_.clear();
    return {};
}

// A large file's data goes to the disk while more is written, not all at the final sync, which
// would otherwise wait for the whole file at the end. Starting the write-back is only a hint:
// the sync reports any failure.
Status SafeFile::put(std::string_view bytes) {
    if (auto ok = write_all(fd_, bytes); !ok) return ok;
    written_ += bytes.size();
    if (written_ - written_back_ >= kWriteBackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(written_back_), static_cast<off_t>(written_ - written_back_),
                          SYNC_FILE_RANGE_WRITE);
        written_back_ = written_;
    }
    return {};
}

Status SafeFile::sync() {
    if (auto ok = flush(); !ok) return ok;
    int rc;
    do {
        rc = ::fsync(fd_);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return fail(last_os_error());
    synced_ = true;
    return {};
}

Status SafeFile::commit() {
    if (!synced_) {
        if (auto ok = sync(); !ok) return ok;
    }
    // Renamed while still open, so the lock covers the file until it has left its temporary name.
    if (std::rename(temp_.c_str(), destination_.c_str()) < 0) return fail(last_os_error());
    committed_ = true;
    ::close(std::exchange(fd_, -1));  // the data is synced already: nothing is left to fail
    return {};
}

}  // namespace common
