#pragma once
// Reading a whole (small) file, failing with the OS error text.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "common/result.hpp"

namespace common {

// At most `limit` bytes: a caller that checked the size first still gets a bounded read when
// the file grows meanwhile.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace common
