#pragma once
// The application's own state files in its directory ("sources.json", "connections.json", the
// window state): reads with a size bound, so a file grown by accident or on purpose cannot
// stall start-up, and the start-up refusal that tells the user which file to move aside.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

// The file's bytes, or nothing when its metadata cannot be read (the usual case: it does not
// exist yet). A file over `limit` bytes (a whole number of MiB) fails without being read whole.
Result<std::optional<std::string>> read_state_file(const std::filesystem::path& file, std::size_t limit);

// `refusal`, then the file's path and that moving it aside lets the program start without it.
std::string state_file_refusal(std::string_view refusal, const std::filesystem::path& file);

// Replaces `file` by the safe file write through "<name>.tmp" beside it, created with `mode`
// less the umask.
Status write_state_file(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

}  // namespace common
