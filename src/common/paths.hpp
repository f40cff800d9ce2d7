#pragma once
// Path helpers shared by every place that derives a name, kind or id from a path.
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace common {

// The last component of the path as text (lossy UTF-8), "" when it has none.
std::string file_name(const std::filesystem::path& path);
// The text after the last '.' of the file name, ASCII-lowercased; "" when the name has no '.'
// or its only '.' is the first character (".csv" has no extension).
std::string extension(const std::filesystem::path& path);
// Resolves links; the file must exist. Failure: the OS error text.
Result<std::filesystem::path> canonical(const std::filesystem::path& path);
// The running executable's path, without the " (deleted)" mark the kernel adds once the file
// was replaced (an installed update), so it names the program to start next.
Result<std::filesystem::path> current_executable();

}  // namespace common
