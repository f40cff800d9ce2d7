#pragma once
// The direct JSON writer: compact, escaping exactly as the records require (only '"', '\\'
// and control characters are escaped; '/', DEL and non-ASCII pass through). No allocation
// per call beyond the growth of `out`. Whatever bytes a text holds, the output is valid UTF-8:
// text from servers, files and parsers can quote a character cut in half, and every maximal
// invalid sequence is written as one U+FFFD, as the lossy decoder does.
#include <cstdint>
#include <string>
#include <string_view>

namespace common::json {

void string(std::string& out, std::string_view text);
void uint(std::string& out, std::uint64_t value);
void boolean(std::string& out, bool value);
// `"key":` with the key escaped.
void key(std::string& out, std::string_view name);

}  // namespace common::json
