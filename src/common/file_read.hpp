#pragma once
// Reading a whole (small) file, failing with the OS error text.
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace common {

Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace common
