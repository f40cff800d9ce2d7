#pragma once
// Failures that no caller can be told about go to standard error, one line each.
#include <string_view>

namespace common {

// Writes "{sentence}: {error}" and a line feed to standard error at once, so lines written by
// several threads stay whole.
void report(std::string_view sentence, std::string_view error);

}  // namespace common
