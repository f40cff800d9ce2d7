/*
 * Reads column values that arrive as text and rewrites them in a fixed form. Integers are parsed
 * at a fixed width and printed again in decimal. Floats are parsed as float or double and handed
 * to the common real writers. Text passes through unchanged once it is valid UTF-8. Both number
 * paths rest on read_whole, which accepts only input that parses completely. The last two
 * functions build the sentences a caller places after "Column {name}: ".
 */
#include "remote/value_forms.hpp"

#include <charconv>
#include <cstdint>
#include <type_traits>

#include "common/utf8.hpp"
#include "common/number_text.hpp"

namespace remote {
namespace {

// Succeeds only when from_chars consumes every character. An empty view fails, and so do trailing
// bytes ("12x", "12 "), leading whitespace and a '+' sign, none of which from_chars accepts. A
// value outside Number's range gives result_out_of_range and fails.
template <class Number>
bool read_whole(std::string_view text, Number& out) {
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, out);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

// The range check comes from parsing at Integer's own width: "-129" fails for int8_t, and "255"
// passes for uint8_t. Reprinting normalises the text: "007" becomes "7" and "-0" becomes "0",
// while "-0" fails for any unsigned type.
template <class Integer>
bool checked(std::string& out, std::string_view value) {
    Integer number{};
    if (!read_whole(value, number)) return false;
    // Widened first: to_chars would not print the 8-bit types as numbers otherwise.
    using Wide = std::conditional_t<std::is_signed_v<Integer>, std::int64_t, std::uint64_t>;
    // 24 bytes hold the longest 64-bit text, "-9223372036854775808" at 20 characters, so to_chars
    // cannot run out of room here.
    char buffer[24];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<Wide>(number)).ptr;
    out.assign(buffer, static_cast<std::size_t>(end - buffer));
    return true;
}

}  // namespace

bool integer_text(std::string& out, std::string_view value, IntegerWidth width) {
    switch (width) {
        case IntegerWidth::Signed8: return checked<std::int8_t>(out, value);
        case IntegerWidth::Unsigned8: return checked<std::uint8_t>(out, value);
        case IntegerWidth::Signed16: return checked<std::int16_t>(out, value);
        case IntegerWidth::Unsigned16: return checked<std::uint16_t>(out, value);
        case IntegerWidth::Signed32: return checked<std::int32_t>(out, value);
        case IntegerWidth::Signed64: return checked<std::int64_t>(out, value);
        case IntegerWidth::Unsigned64: return checked<std::uint64_t>(out, value);
    }
    // Reached only when `width` holds a value that no case names; that value then fails like one
    // that does not read.
    return false;
}

// With `single` the value is parsed as a float, so float's range applies: "1e39" fails here but
// reads as a double. `out` is cleared first because the writers append to it.
bool float_text(std::string& out, std::string_view value, bool single) {
    // from_chars reads "NaN", "Infinity" and "-Infinity" too, whatever their letter case.
    out.clear();
    if (single) {
        float number = 0;
        if (!read_whole(value, number)) return false;
        common::append_real32(out, number);
    } else {
        double number = 0;
        if (!read_whole(value, number)) return false;
        common::append_real(out, number);
    }
    return true;
}

// On invalid UTF-8, validate_utf8's failure is returned as it is and `out` keeps its previous
// contents.
common::Status text_value(std::string& out, std::string_view value) {
    if (auto valid = common::validate_utf8(value); !valid) return valid;
    out.assign(value);
    return {};
}

// For example ("int4", "x") gives `invalid int4 value "x"`; the value is quoted with no escaping.
std::string invalid_value(std::string_view type, std::string_view value) {
    std::string out = "invalid ";
    out.append(type).append(" value \"").append(value).append("\"");
    return out;
}

// Joins a column name and a reason, e.g. ("id", `invalid int4 value "x"`) gives `Column id:
// invalid int4 value "x"`.
std::string column_failure(std::string_view name, std::string_view reason) {
    std::string out = "Column ";
    out.append(name).append(": ").append(reason);
    return out;
}

}  // namespace remote
