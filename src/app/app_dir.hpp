#pragma once
// The per-user application directory: "$XDG_DATA_HOME/<identifier>", by default
// "~/.local/share/<identifier>". Only resolved here; the workspace creates it.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace app {

common::Result<std::filesystem::path> application_directory(std::string_view identifier);

}  // namespace app
