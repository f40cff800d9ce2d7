#pragma once
// UTF-8 checks with the display texts users see, and the lossy decoder used wherever text
// enters from SQLite, files, paths or servers.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

// Nothing, or "invalid utf-8 sequence of {n} bytes from index {i}" /
// "incomplete utf-8 byte sequence from index {i}".
Status validate_utf8(std::string_view bytes);

// How many bytes at the start of `bytes` are whole valid sequences: the index of the first
// invalid or cut-off sequence, or the size.
std::size_t valid_utf8_prefix(std::string_view bytes);

// Every maximal invalid sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The length of the sequence that starts at `i` (below the size), and whether it is one valid
// character; an invalid one is the maximal invalid sequence that `lossy_utf8` replaces.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t i);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace common
