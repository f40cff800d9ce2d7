#pragma once
// Parsing JSON input (page arguments, files, requests) with the nesting cap every reader shares.
// Syntax errors read "<what went wrong> at line L column C".
#include <cstddef>
#include <optional>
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

// What parsing JSON text would build, counted from the text alone, so that a reader can refuse a
// tree too large to build before building it. For valid JSON the counts are exact; for any other
// text they say what a parser would have built had it gone on.
struct JsonCount {
    std::size_t values = 0;                 // containers, strings, numbers and literals, keys included
    std::optional<std::size_t> elements;    // the outermost value's elements when it is an array
};
JsonCount count_json(std::string_view text);

}  // namespace common
