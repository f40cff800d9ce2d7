#pragma once
// Fills the placeholders of a test's SQL template.
#include <string>
#include <string_view>

namespace testing_support {

// `text` with every `key` replaced by `value` (a value holding the key is not expanded again).
inline std::string substitute(std::string text, std::string_view key, std::string_view value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

}  // namespace testing_support
