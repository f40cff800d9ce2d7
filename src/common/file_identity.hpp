#pragma once
// Whether a name still shows the file a descriptor holds open. Lock-based clean-ups rely on it:
// a lock is only worth anything on the file the name shows, and between an open and a lock
// another process may have removed the entry or put another one at its path.
#include <filesystem>

namespace common {

// The entry at `path` itself (a link is not followed) is the file open on `fd`.
bool names_open_file(const std::filesystem::path& path, int fd);

}  // namespace common
