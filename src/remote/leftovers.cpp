#include "remote/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "common/file_identity.hpp"

namespace remote {
namespace {

// "qvsql-roots-*" files come only from earlier releases; none is created any more.
bool ours(std::string_view name) { return name.starts_with("qvsql-ssh-") || name.starts_with("qvsql-roots-"); }

}  // namespace

void remove_leftovers(const std::filesystem::path& temp) {
    DIR* folder = ::opendir(temp.c_str());
    if (!folder) return;
    const int at = ::dirfd(folder);
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(folder)) {
        if (!ours(entry->d_name)) continue;
        // Never follows a link, never blocks on a special file.
        int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        const auto path = temp / entry->d_name;
        struct stat held;
        bool stale = ::fstat(fd, &held) == 0 && held.st_uid == user &&
                     (S_ISDIR(held.st_mode) || S_ISREG(held.st_mode)) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                     // Under our lock, the entry at that name must still be the one we locked.
                     common::names_open_file(path, fd);
        if (stale) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        ::close(fd);
    }
    ::closedir(folder);
}

}  // namespace remote
