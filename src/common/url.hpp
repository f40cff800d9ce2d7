#pragma once
// Decoding the parts of URLs that the program reads: percent-encoded paths and
// form-urlencoded queries.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// "%XY" with two hex digits becomes that byte; any other '%' stays as it is.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded pairs in order: '&' separates, the first '=' splits, '+' is
// a space, then percent-decoding and lossy UTF-8. Empty sequences between '&'s are skipped.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace common
