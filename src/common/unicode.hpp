#pragma once
// Text helpers that never consult the process locale (GTK sets it).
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

// Only A-Z folded: for protocol words (URL schemes, header names, file extensions), which
// compare in ASCII whatever the text around them holds.
std::string ascii_lower(std::string text);

}  // namespace common
