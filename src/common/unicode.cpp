/*
 * Trims and splits text on Unicode White_Space by decoding one UTF-8 character at a time through
 * ICU's macros. It lowers case either through ICU's root locale or by plain ASCII. The two window
 * helpers report how many bytes the character at either end takes, and trim and split_whitespace
 * step by that count.
 */
#include "common/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace common {

namespace {

// ICU's UTF-8 macros index with int32_t; a character never spans more than 4 bytes, so each
// step looks at a small window and the text itself may be of any length.
constexpr std::size_t kWindow = 4;

// For a byte that starts no valid character, U8_NEXT yields a negative c and still advances, so
// length is at least 1 and the callers always make progress.
bool space_at_start(std::string_view text, std::size_t& length) {
    const auto window = static_cast<std::int32_t>(std::min(kWindow, text.size()));
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(text.data(), i, window, c);
    length = static_cast<std::size_t>(i);
    return c >= 0 && u_isUWhiteSpace(c);
}

// Decodes backwards within the last four bytes; length is how far U8_PREV stepped back from the
// window's end.
bool space_at_end(std::string_view text, std::size_t& length) {
    const auto window = static_cast<std::int32_t>(std::min(kWindow, text.size()));
    std::int32_t i = window;
    UChar32 c;
    U8_PREV(text.data() + text.size() - window, 0, i, c);
    length = static_cast<std::size_t>(window - i);
    return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t length = 0;
    while (!text.empty() && space_at_start(text, length)) text.remove_prefix(length);
    while (!text.empty() && space_at_end(text, length)) text.remove_suffix(length);
    return text;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t length = 0;
    while (!text.empty()) {
        std::size_t piece = 0;
        while (piece < text.size() && !space_at_start(text.substr(piece), length)) piece += length;
        if (piece > 0) pieces.push_back(text.substr(0, piece));
        text.remove_prefix(piece);
        while (!text.empty() && space_at_start(text, length)) text.remove_prefix(length);
    }
    return pieces;
}

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale gives the same mapping everywhere, so "I" becomes "i" even under a Turkish
    // process locale.
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace common
