/*
 * Resolves the per-user data directory path for an identifier without creating it. An absolute
 * XDG_DATA_HOME wins. Otherwise the path goes under the home directory's ".local/share", where
 * home comes from an absolute HOME or else from the password database entry of the real user.
 */
#include "common/app_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/os_error.hpp"

namespace common {

namespace {

common::Result<std::filesystem::path> home_directory() {
    // An empty or relative HOME is ignored in favour of the password database.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` returns -1 when it gives no size, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // `getpwuid_r` returns its error number instead of setting errno. On success with no entry for
    // the user, `found` stays null.
    int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error != 0) return common::fail("Could not find the home directory: " + common::os_error_text(error));
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return common::fail("Could not find the home directory.");
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

common::Result<std::filesystem::path> application_directory(std::string_view identifier) {
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return std::filesystem::path(data) / identifier;
    auto home = home_directory();
    if (!home) return common::fail(home.error());
    return *home / ".local" / "share" / identifier;
}

}  // namespace common
