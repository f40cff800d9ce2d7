#pragma once
// The certificates a verified connection trusts. The profile's CA file is read once, as a
// regular file of bounded size, and the database clients are only ever handed a private,
// unnamed copy of those bytes: a path the user chose could be a FIFO or a growing file that
// blocks a client outside every deadline, while holding its locks.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "common/fd.hpp"
#include "common/result.hpp"

namespace remote {

// What verified PostgreSQL connections trust when the profile names no CA file.
inline constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

// A CA bundle is a few hundred KiB at most; the system's whole store is about 200 KiB.
inline constexpr std::size_t kMaxCaFileBytes = 4 * 1024 * 1024;

// The CA file's bytes, or the user's message naming it.
common::Result<std::string> read_ca_file(const std::string& path);

// The bytes the PostgreSQL client trusts: the system store followed by the profile's CA file
// (libpq takes a single root file, and the CA file alone would drop the system's roots).
std::string with_system_roots(const std::string& ca);

// An unnamed in-memory file holding a copy of some bytes, reachable by `path()` from this
// process only, for as long as the object lives. Nothing of it is left in any folder.
class PrivateCopy {
public:
    static common::Result<PrivateCopy> of(const std::string& bytes);
    std::string path() const;

private:
    explicit PrivateCopy(common::Fd fd) : fd_(std::move(fd)) {}
    common::Fd fd_;
};

}  // namespace remote
