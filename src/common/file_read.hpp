#pragma once
// Opening files we read without ever blocking on them, and reading a whole (small) file,
// failing with the OS error text.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "common/result.hpp"

namespace common {

// A descriptor open for reading. The open never blocks (a FIFO without a writer would hang
// the caller for good) and a special file (FIFO, socket, device) is refused before a byte is
// read, with a message naming it; a directory fails as reading it would.
Result<int> open_for_reading(const std::filesystem::path& path);

// The same refusal for a file that another library opens itself (SQLite). Any other failure
// passes, so that the library reports it in its own words.
Status refuse_special_file(const std::filesystem::path& path);

// At most `limit` bytes: a caller that checked the size first still gets a bounded read when
// the file grows meanwhile.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace common
