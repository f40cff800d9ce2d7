#pragma once
// Entries of ours in the temporary folder are marked as in use by an advisory lock that their
// process holds for as long as it uses them. The kernel drops the lock when the process ends,
// however it ends, so a later start can tell a leftover from an entry another live process of
// ours is using.
#include <filesystem>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace remote {

// A new folder in `parent` named `prefix` and 6 random letters and digits, private to this user,
// locked from its creation until `remove`, which deletes it with everything in it.
class HeldFolder {
public:
    static common::Result<HeldFolder> create(const std::string& prefix, const std::filesystem::path& parent = "/tmp");
    HeldFolder(HeldFolder&& other) noexcept : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, -1)) {}
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    // Deletes the folder, then lets go of its lock; once only.
    void remove();

private:
    HeldFolder(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}
    std::filesystem::path path_;
    int lock_;
};

}  // namespace remote
