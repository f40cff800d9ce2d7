#pragma once
// Parsing JSON input (page arguments, files, requests) with the nesting cap every reader shares.
// Syntax errors read "<what went wrong> at line L column C".
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace common {

inline constexpr std::size_t kMaxJsonDepth = 512;

// Exactly one JSON value, with nothing but white space around it: no byte-order mark, nothing
// after the value. Refuses input nested deeper than `kMaxJsonDepth`; the failure is the
// parser's message. With `unique_keys` an object that repeats a key is refused too
// ("duplicate field `k`").
Result<nlohmann::json> parse_json(std::string_view text, bool unique_keys = false);

}  // namespace common
