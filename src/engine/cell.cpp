#include "engine/cell.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "common/crypto.hpp"
#include "common/utf8.hpp"

namespace engine {
namespace {

std::string_view column_bytes(sqlite3_stmt* statement, int column, const void* data) {
    const int size = sqlite3_column_bytes(statement, column);
    return {static_cast<const char*>(data), data ? static_cast<std::size_t>(size) : 0};
}

Cell text_cell(sqlite3_stmt* statement, int column, bool& cut) {
    const unsigned char* data = sqlite3_column_text(statement, column);
    const std::string_view bytes = column_bytes(statement, column, data);
    const bool long_value = bytes.size() > kTextCellBytes;
    std::string text = common::lossy_utf8(bytes.substr(0, kTextCellBytes));
    // Replacement characters can make the decoded text longer than the bytes it came from.
    if (text.size() > kTextCellBytes) {
        std::size_t end = kTextCellBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        cut = true;
    }
    if (long_value) cut = true;
    return {Cell::Kind::Text, std::move(text)};
}

Cell blob_cell(sqlite3_stmt* statement, int column, bool& cut) {
    const std::string_view bytes = column_bytes(statement, column, sqlite3_column_blob(statement, column));
    if (bytes.size() > kBlobCellBytes) cut = true;
    return {Cell::Kind::Blob, common::base64(bytes.substr(0, kBlobCellBytes))};
}

}  // namespace

std::string format_integer(std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

namespace {

// Spells out the shortest digits that to_chars found ("1.2345e+22") positionally; the fixed
// form would spell out the exact binary value instead.
template <class Float>
void positional(std::string& out, Float value) {
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return;
    }
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    char buffer[32];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    // "d.ddde+XX": the significant digits are the first one and those after the point.
    const std::size_t mark = text.find('e');
    const std::string_view lead = text.substr(0, 1);
    const std::string_view rest = mark > 1 ? text.substr(2, mark - 2) : std::string_view();
    std::string_view power = text.substr(mark + 1);
    const bool negative_power = power.front() == '-';
    power.remove_prefix(1);  // to_chars always writes the exponent's sign
    int exponent = 0;
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    if (negative_power) exponent = -exponent;

    // Digits before the decimal point.
    const long whole = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(1 + rest.size());
    if (whole <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-whole), '0');
        out.append(lead).append(rest);
    } else if (whole >= count) {
        out.append(lead).append(rest);
        out.append(static_cast<std::size_t>(whole - count), '0');
    } else {
        const auto split = static_cast<std::size_t>(whole - 1);
        out.append(lead).append(rest.substr(0, split));
        out.push_back('.');
        out.append(rest.substr(split));
    }
}

}  // namespace

void append_real(std::string& out, double value) { positional(out, value); }

void append_real32(std::string& out, float value) { positional(out, value); }

std::string format_real(double value) {
    std::string out;
    append_real(out, value);
    return out;
}

std::string format_real32(float value) {
    std::string out;
    append_real32(out, value);
    return out;
}

Cell read_cell(sqlite3_stmt* statement, int column, bool& cut) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return {Cell::Kind::Integer, format_integer(sqlite3_column_int64(statement, column))};
        case SQLITE_FLOAT:
            return {Cell::Kind::Real, format_real(sqlite3_column_double(statement, column))};
        case SQLITE_TEXT:
            return text_cell(statement, column, cut);
        case SQLITE_BLOB:
            return blob_cell(statement, column, cut);
        default:
            return Cell::null();
    }
}

}  // namespace engine
