#pragma once
// Puts a verified release archive (tar.gz) in place of the running executable. Only the
// archive's file of the executable's name is unpacked, into the private staging folder, and it
// replaces the executable by one rename, so the old or the new program is always whole.
#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace app::update {

// Entries that are not plain files or folders, absolute names and ".." components refuse the
// whole archive before anything is written, and so does an executable that the archive holds
// twice, holds not at all, or that is larger than `max_executable` bytes.
common::Status install_archive(const std::filesystem::path& archive, const std::filesystem::path& executable,
                               const std::filesystem::path& staging, std::uint64_t max_executable);

}  // namespace app::update
