#pragma once
// White space as HTTP peers and JSON-RPC lines are split and trimmed here: every Unicode
// White_Space code point counts, not only ASCII. The input must be valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

std::string_view trim(std::string_view text);
// The pieces between runs of white space; none for a blank text.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Decimal digits, whatever locale the process runs under.
std::string decimal(std::uint64_t value);

}  // namespace mcp
