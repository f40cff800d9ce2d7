/*
 * Creates and cleans up a private staging folder beside the executable. create builds a mkdtemp
 * pattern of the prefix and six X, and Staging owns the resulting path and removes the tree when
 * destroyed. Moving leaves the source path empty, so only one object ever removes the folder.
 * remove_leftover_staging matches names of the same form and removes only this user's real
 * folders.
 */
#include "app/update/staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/os_error.hpp"

namespace app::update {
namespace {

constexpr std::string_view kPrefix = ".update-";
constexpr std::size_t kRandomLetters = 6;

bool staging_name(std::string_view name) {
    // Accepts exactly the prefix plus six ASCII letters or digits, the form create makes.
    if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + kRandomLetters) return false;
    for (char c : name.substr(kPrefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

common::Result<Staging> Staging::create(const std::filesystem::path& beside) {
    // mkdtemp replaces the six X in place and creates the folder with mode 0700, so the pattern
    // must be a writable string.
    std::string pattern = (beside / (std::string(kPrefix) + std::string(kRandomLetters, 'X'))).string();
    if (!::mkdtemp(pattern.data())) {
        int error = errno;
        // Permission and read-only errors get guidance text; any other error gets its OS text.
        if (error == EACCES || error == EPERM || error == EROFS)
            return common::fail("The update cannot be installed because " + beside.string() +
                                " is not writable for you. Install the new release in a folder you can "
                                "write to, or ask your administrator to update it.");
        return common::fail("The update cannot be installed: " + common::os_error_text(error));
    }
    return Staging(pattern);
}

// exchange empties other's path, so its destructor removes nothing.
Staging::Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}

Staging::~Staging() {
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void remove_leftover_staging(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> leftovers;
    // If the folder cannot be opened, error is set and the loop sees no entries.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!staging_name(entry.path().filename().string())) continue;
        struct stat info {};
        // lstat does not follow links, so a link with a staging name is never treated as a folder;
        // the folder must also belong to the effective user.
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
            leftovers.push_back(entry.path());
    }
    // Paths are collected first so the folder is not changed while it is being iterated.
    for (const auto& path : leftovers) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

}  // namespace app::update
