#include "remote/trusted_roots.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include "common/fd.hpp"
#include "common/file_read.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace remote {
common::Result<std::string> read_ca_file(const std::string& path) {
    const std::string named = common::lossy_utf8(path);
    // One byte past the bound tells a file that is too large, or grew meanwhile, from one that fits.
    auto bytes = common::read_whole_file(path, kMaxCaFileBytes + 1);
    if (!bytes) return common::fail("Could not read the CA file " + named + ": " + bytes.error());
    if (bytes->size() > kMaxCaFileBytes)
        return common::fail("The CA file " + named +
                            " is larger than 4 MiB. Choose the certificate of the authority that signed the "
                            "server's certificate.");
    return std::move(*bytes);
}

std::string with_system_roots(const std::string& ca) {
    auto system = common::read_whole_file(kSystemRoots, kMaxCaFileBytes);
    return (system ? *system + "\n" : std::string()) + ca;
}

common::Result<PrivateCopy> PrivateCopy::of(const std::string& bytes) {
    PrivateCopy copy(common::Fd(::memfd_create("qvsql-roots", MFD_CLOEXEC)));
    if (!copy.fd_) return common::fail(common::last_os_error());
    if (auto written = common::write_all(copy.fd_.get(), bytes); !written) return common::fail(written.error());
    return copy;
}

// Opening this path opens the in-memory file afresh, at its start.
std::string PrivateCopy::path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

}  // namespace remote
