#include "remote/value_forms.hpp"

#include <charconv>
#include <cstdint>

#include "common/utf8.hpp"
#include "engine/cell.hpp"

namespace remote {
namespace {

template <class Number>
bool read_whole(std::string_view text, Number& out) {
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, out);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

template <class Integer>
common::Result<std::string> checked(std::string_view value, std::string_view type) {
    Integer number{};
    if (!read_whole(value, number)) return common::fail(invalid_value(type, value));
    return std::to_string(number);
}

}  // namespace

common::Result<std::string> integer_text(std::string_view value, IntegerWidth width, std::string_view type) {
    switch (width) {
        case IntegerWidth::Signed8: return checked<std::int8_t>(value, type);
        case IntegerWidth::Unsigned8: return checked<std::uint8_t>(value, type);
        case IntegerWidth::Signed16: return checked<std::int16_t>(value, type);
        case IntegerWidth::Unsigned16: return checked<std::uint16_t>(value, type);
        case IntegerWidth::Signed32: return checked<std::int32_t>(value, type);
        case IntegerWidth::Signed64: return checked<std::int64_t>(value, type);
        case IntegerWidth::Unsigned64: return checked<std::uint64_t>(value, type);
    }
    return common::fail(invalid_value(type, value));
}

common::Result<std::string> float_text(std::string_view value, bool single, std::string_view type) {
    // from_chars reads "NaN", "Infinity" and "-Infinity" too, whatever their letter case.
    if (single) {
        float number = 0;
        if (read_whole(value, number)) return engine::format_real32(number);
    } else {
        double number = 0;
        if (read_whole(value, number)) return engine::format_real(number);
    }
    return common::fail(invalid_value(type, value));
}

common::Result<engine::Cell> text_cell(std::string_view value) {
    if (auto valid = common::validate_utf8(value); !valid) return common::fail(valid.error());
    return engine::Cell{engine::Cell::Kind::Text, std::string(value)};
}

std::string invalid_value(std::string_view type, std::string_view value) {
    std::string out = "invalid ";
    out.append(type).append(" value \"").append(value).append("\"");
    return out;
}

std::string column_failure(std::string_view name, std::string_view reason) {
    std::string out = "Column ";
    out.append(name).append(": ").append(reason);
    return out;
}

}  // namespace remote
