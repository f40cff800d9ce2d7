/*
 * Decodes percent escapes and splits form-urlencoded queries into name and value pairs. Each name
 * and value is turned into valid UTF-8, with invalid bytes replaced.
 */
#include "common/url.hpp"

#include <algorithm>

#include "common/hex_digit.hpp"
#include "common/utf8.hpp"

namespace common {
namespace {

std::string form_text(std::string_view raw) {
    std::string spaced(raw);
    // '+' becomes a space before the percent decoding, so an encoded "%2B" still comes out as a
    // literal plus.
    std::ranges::replace(spaced, '+', ' ');
    return lossy_utf8(percent_decode(spaced));
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two more characters after it: "a%2" is copied as it is, while "%41" gives
        // "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        std::string_view name = part.substr(0, eq);
        // A part without '=' gives its whole text as the name and an empty value.
        std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        pairs.emplace_back(form_text(name), form_text(value));
    }
    return pairs;
}

}  // namespace common
