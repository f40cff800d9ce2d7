#pragma once
// Unicode-aware text helpers that never consult the process locale (GTK sets it).
#include <string>
#include <string_view>
#include <vector>

namespace common {

// `text` without Unicode White_Space characters at either end. Invalid UTF-8 counts as text.
std::string_view trim(std::string_view text);

// The pieces between runs of Unicode White_Space; none for a blank text.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Full Unicode lower-case mapping with the root locale, for case-insensitive comparisons.
std::string unicode_lower(std::string_view text);

}  // namespace common
