/*
 * Matches device and inode of the path's own entry against an open descriptor; any stat failure
 * answers false.
 */
#include "common/file_identity.hpp"

#include <sys/stat.h>

namespace common {

bool names_open_file(const std::filesystem::path& path, int fd) {
    struct stat by_name {}, open {};
    return ::lstat(path.c_str(), &by_name) == 0 && ::fstat(fd, &open) == 0 && by_name.st_dev == open.st_dev &&
           by_name.st_ino == open.st_ino;
}

}  // namespace common
