#pragma once
// The per-user application directory: "$XDG_DATA_HOME/<identifier>", by default
// "~/.local/share/<identifier>". Only resolved here; the workspace creates it. Below the
// application, since the stdio relay looks there for the running instance too.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace common {

Result<std::filesystem::path> application_directory(std::string_view identifier);

}  // namespace common
