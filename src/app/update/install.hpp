#pragma once
// Puts a verified release archive (tar.gz) in place of the running executable: the archive is
// unpacked into a private folder beside the executable, and its file of the executable's name
// replaces the executable by one rename, so the old or the new program is always whole.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace app::update {

// Entries that are not plain files or folders, absolute names and ".." components refuse the
// whole archive before anything is written.
common::Status install_archive(std::string_view archive, const std::filesystem::path& executable);

}  // namespace app::update
