#pragma once
// "connections.json": the saved profiles, newest first, written whole by one safe file write.
#include <filesystem>
#include <vector>

#include "common/result.hpp"
#include "remote/profile.hpp"

namespace remote {

inline constexpr std::size_t kMaxSavedProfiles = 40;
// Start-up reads no more of the file than this, so a save never writes more.
inline constexpr std::size_t kMaxProfilesFileBytes = 16 << 20;

// `saved` with every entry of `profile`'s id removed, `profile` in front, cut to forty entries.
std::vector<Profile> with_profile_first(const std::vector<Profile>& saved, const Profile& profile);

// Writes the list through its hidden ".tmp" file beside `file`, synced, then renamed onto it.
// On failure the temporary file is gone and `file` is as it was.
common::Status write_profiles(const std::filesystem::path& file, const std::vector<Profile>& list);

}  // namespace remote
