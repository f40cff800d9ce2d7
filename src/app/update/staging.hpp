#pragma once
// The private folder an install works in: ".update-" and 6 random letters or digits, mode 0700,
// beside the executable, so the finished file replaces the executable by one rename on the same
// file system. The download goes there too; the folder and everything in it are removed when the
// install ends either way. A folder that a killed install left behind is removed at the next start.
#include <filesystem>

#include "common/result.hpp"

namespace app::update {

class Staging {
public:
    // Creating the folder is also the check that the executable's folder is writable, made
    // before anything is downloaded.
    static common::Result<Staging> create(const std::filesystem::path& beside);
    Staging(Staging&& other) noexcept;
    Staging& operator=(Staging&&) = delete;
    ~Staging();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit Staging(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Removes every folder of that name pattern in `folder` that belongs to this user; links, files
// and other names are left alone. Failures are ignored: the next start tries again.
void remove_leftover_staging(const std::filesystem::path& folder);

}  // namespace app::update
