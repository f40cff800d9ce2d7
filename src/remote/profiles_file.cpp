/*
 * Builds the saved-connection list with one profile moved to the front, and writes a list as one
 * compact JSON array. The array goes through a hidden temporary file that is written, synced and
 * committed, and any array over the start-up read limit is refused before the file is touched.
 */
#include "remote/profiles_file.hpp"

#include "common/safe_file.hpp"

namespace remote {

// Entries are matched by profile_id, so any saved profile equal to `profile` in every field is
// dropped. The cap counts `profile` itself, so at most 39 saved entries follow it.
std::vector<Profile> with_profile_first(const std::vector<Profile>& saved, const Profile& profile) {
    std::string id = profile_id(profile);
    std::vector<Profile> list{profile};
    for (const auto& entry : saved)
        if (list.size() < kMaxSavedProfiles && profile_id(entry) != id) list.push_back(entry);
    return list;
}

common::Status write_profiles(const std::filesystem::path& file, const std::vector<Profile>& list) {
    if (!file.has_parent_path()) return common::fail("Missing profile directory.");
    std::string json = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) json.push_back(',');
        write_json(json, list[i]);
    }
    json.push_back(']');
    // The size is checked before any file is created, so an oversized list leaves the existing
    // file untouched. The message gives the limit in MiB: 16 << 20 shifted right by 20 is 16.
    if (json.size() > kMaxProfilesFileBytes) {
        return common::fail("Connection profile could not be saved: the saved connections would pass " +
                            std::to_string(kMaxProfilesFileBytes >> 20) + " MiB.");
    }
    auto temp = common::SafeFile::create_hidden(file);
    if (!temp) return common::fail(temp.error());
    if (auto ok = temp->write(json); !ok) return ok;
    if (auto ok = temp->sync(); !ok) return ok;
    if (auto ok = temp->commit(); !ok) return common::fail("Connection profile could not be saved: " + ok.error());
    return {};
}

}  // namespace remote
