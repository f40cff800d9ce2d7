#pragma once
// Unicode-aware text helpers that never consult the process locale (GTK sets it).
#include <string>
#include <string_view>

namespace common {

// `text` without Unicode White_Space characters at either end. Invalid UTF-8 counts as text.
std::string_view trim(std::string_view text);

// Full Unicode lower-case mapping with the root locale, for case-insensitive comparisons.
std::string unicode_lower(std::string_view text);

}  // namespace common
