/*
 * Creates a uniquely named folder locked exclusively from its creation, and deletes it with its
 * contents before releasing the lock. Creation tries again, up to four times, when the path stops
 * naming the locked folder between mkdtemp and the lock.
 */
#include "remote/temp_folder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/file_identity.hpp"
#include "common/os_error.hpp"

namespace remote {

common::Result<HeldFolder> HeldFolder::create(const std::string& prefix, const std::filesystem::path& parent) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string path = (parent / (prefix + "XXXXXX")).string();
        // mkdtemp replaces the six X characters in place, which is why the string's own buffer is
        // passed.
        if (!::mkdtemp(path.data())) return common::fail(common::last_os_error());
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            auto error = common::last_os_error();
            if (fd >= 0) ::close(fd);
            ::rmdir(path.c_str());
            return common::fail(error);
        }
        // A start-up clean-up may have taken the folder between its creation and our lock.
        if (common::names_open_file(path, fd)) return HeldFolder(path, fd);
        ::close(fd);
    }
    return common::fail("The temporary folder kept disappearing while it was being created.");
}

void HeldFolder::remove() {
    if (lock_ < 0) return;
    std::error_code ignored;
    // Removal errors are ignored. The lock is released only after deletion, so the folder never
    // exists unlocked while it is being removed.
    std::filesystem::remove_all(path_, ignored);
    ::close(lock_);
    lock_ = -1;
}

}  // namespace remote
