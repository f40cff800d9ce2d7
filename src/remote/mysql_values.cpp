
/*
 * Maps each MySQL result column's type, flags, charset and length to a conversion form, then turns
 * each raw text value of a row into a typed cell. mysql_columns reads the column metadata once per
 * result and mysql_values reads each fetched row. mysql_cells pairs the two, computing a Mapping
 * per value and handing it to convert. Unsupported types are refused before any conversion. Binary
 * data and BIT values become base64 blob cells, and the other forms become integer, real or text
 * cells.
 */
#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "common/crypto.hpp"
#include "remote/temporal_text.hpp"
#include "remote/value_forms.hpp"
#include "remote/values.hpp"

namespace remote {
namespace {

using records::Cell;

constexpr unsigned kBinaryCharset = 63;

// How a column's text is converted. Decimal and Text share the plain-text path in convert.
enum class Form { Integer, Year, Float, Double, Decimal, Date, Time, DateTime, Text, Blob, BitNumber, Unsupported };

// Result of mapping(): brace initialisation fills name, form, width and bits in order, so omitted
// trailing members keep their defaults.
struct Mapping {
    std::string name;  // the type's name, for the unsupported-type sentence and the reasons
    Form form = Form::Unsupported;
    IntegerWidth width = IntegerWidth::Signed64;  // integers only
    unsigned long bits = 0;                       // BIT values sent as numbers only
};

// String and blob types share their field types with their binary twins; only charset 63
// tells them apart. Numeric and temporal columns report charset 63 as well, so the charset
// decides nothing else, and JSON (charset 63 on MySQL) is matched before it.
Mapping string_mapping(const MysqlColumn& column, const char* text_name, const char* binary_name) {
    // The ENUM and SET flags are checked before the charset, so an enumerated column stays Text
    // even when it reports the binary charset.
    if (column.flags & ENUM_FLAG) return {"ENUM", Form::Text};
    if (column.flags & SET_FLAG) return {"SET", Form::Text};
    if (column.charset == kBinaryCharset) return {binary_name, Form::Blob};
    return {text_name, Form::Text};
}

Mapping integer_mapping(const MysqlColumn& column, const char* name, IntegerWidth width) {
    // Every unsigned integer widens to Unsigned64 whatever its declared width, and its name gains
    // the UNSIGNED suffix used in error text. Signed ones keep `width`.
    if (column.flags & UNSIGNED_FLAG) return {std::string(name) + " UNSIGNED", Form::Integer, IntegerWidth::Unsigned64};
    return {name, Form::Integer, width};
}

Mapping mapping(const MysqlColumn& column) {
    const bool unsigned_ = column.flags & UNSIGNED_FLAG;
    switch (column.type) {
        case MYSQL_TYPE_TINY:
            // A TINY column of display length 1 is named BOOLEAN and keeps an 8-bit width even
            // when unsigned, unlike integer_mapping, which widens unsigned values to 64 bits.
            if (column.length == 1)
                return {"BOOLEAN", Form::Integer, unsigned_ ? IntegerWidth::Unsigned8 : IntegerWidth::Signed8};
            return integer_mapping(column, "TINYINT", IntegerWidth::Signed8);
        case MYSQL_TYPE_SHORT: return integer_mapping(column, "SMALLINT", IntegerWidth::Signed16);
        case MYSQL_TYPE_INT24: return integer_mapping(column, "MEDIUMINT", IntegerWidth::Signed32);
        case MYSQL_TYPE_LONG: return integer_mapping(column, "INT", IntegerWidth::Signed32);
        case MYSQL_TYPE_LONGLONG: return integer_mapping(column, "BIGINT", IntegerWidth::Signed64);
        // YEAR is read as an unsigned 16-bit integer, but convert turns it into a zero-padded Text
        // cell.
        case MYSQL_TYPE_YEAR: return {"YEAR", Form::Year, IntegerWidth::Unsigned16};
        case MYSQL_TYPE_FLOAT: return {"FLOAT", Form::Float};
        case MYSQL_TYPE_DOUBLE: return {"DOUBLE", Form::Double};
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return {"DECIMAL", Form::Decimal};
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: return {"DATE", Form::Date};
        case MYSQL_TYPE_TIME: return {"TIME", Form::Time};
        case MYSQL_TYPE_DATETIME: return {"DATETIME", Form::DateTime};
        case MYSQL_TYPE_TIMESTAMP: return {"TIMESTAMP", Form::DateTime};
        case MYSQL_TYPE_JSON: return {"JSON", Form::Text};
        case MYSQL_TYPE_ENUM: return {"ENUM", Form::Text};
        case MYSQL_TYPE_SET: return {"SET", Form::Text};
        case MYSQL_TYPE_STRING: return string_mapping(column, "CHAR", "BINARY");
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR: return string_mapping(column, "VARCHAR", "VARBINARY");
        case MYSQL_TYPE_TINY_BLOB: return string_mapping(column, "TINYTEXT", "TINYBLOB");
        case MYSQL_TYPE_BLOB: return string_mapping(column, "TEXT", "BLOB");
        case MYSQL_TYPE_MEDIUM_BLOB: return string_mapping(column, "MEDIUMTEXT", "MEDIUMBLOB");
        case MYSQL_TYPE_LONG_BLOB: return string_mapping(column, "LONGTEXT", "LONGBLOB");
        // A BIT column's value comes as its raw bytes, but a BIT expression (max(b), coalesce(b),
        // a scalar subquery) comes as the decimal text of the number; only the binary flag on the
        // expression tells the two apart.
        case MYSQL_TYPE_BIT:
            // column.length is the declared bit count, which bit_bytes uses to size the bytes.
            if (column.flags & BINARY_FLAG) return {"BIT", Form::BitNumber, IntegerWidth::Unsigned64, column.length};
            return {"BIT", Form::Blob};
        case MYSQL_TYPE_GEOMETRY: return {"GEOMETRY", Form::Blob};
        // Like the default case below, this leaves form at Unsupported, so mysql_cells refuses the
        // column and names the type.
        case MYSQL_TYPE_NULL: return {"NULL"};
        default: return {"type " + std::to_string(column.type)};
    }
}

// The bytes a BIT(`bits`) column would have sent for the number in `value`, most significant first;
// nothing when the text is not such a number.
std::optional<std::string> bit_bytes(std::string_view value, unsigned long bits) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole text must be one unsigned decimal number; a sign, a fraction or trailing
    // characters reject it.
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    // A zero or oversized bit count is clamped into the range 1 to 64.
    bits = std::clamp(bits, 1ul, 64ul);
    // A number wider than the bit count is refused: 1024 with 10 bits gives 1024 >> 10 = 1. At 64
    // the shift is skipped, since shifting by the full width is undefined.
    if (bits < 64 && number >> bits) return std::nullopt;
    // There is one byte per started group of eight bits, filled from the last byte backwards: 5 in
    // BIT(10) gives the two bytes 0x00 0x05.
    std::string bytes((bits + 7) / 8, '\0');
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte, number >>= 8)
        *byte = static_cast<char>(number & 0xFF);
    return bytes;
}

// On failure the cell's kind is left unchanged and the error names the type and the raw value. On
// success only the kind is set, because the converter has already written cell.value.
common::Status set(Cell& cell, Cell::Kind kind, bool written, const Mapping& type, std::string_view value) {
    if (!written) return common::fail(invalid_value(type.name, value));
    cell.kind = kind;
    return {};
}

common::Status convert(const Mapping& type, std::string_view value, Cell& cell) {
    std::string& out = cell.value;
    switch (type.form) {
        case Form::Integer: return set(cell, Cell::Kind::Integer, integer_text(out, value, type.width), type, value);
        case Form::Year: {
            const bool read = integer_text(out, value, type.width);
            // Short year text is padded on the left to four digits, so 99 becomes 0099.
            if (read && out.size() < 4) out.insert(0, 4 - out.size(), '0');
            return set(cell, Cell::Kind::Text, read, type, value);
        }
        case Form::Float:
        case Form::Double:
            return set(cell, Cell::Kind::Real, float_text(out, value, type.form == Form::Float), type, value);
        case Form::Date: return set(cell, Cell::Kind::Text, date_text(out, value), type, value);
        case Form::Time: return set(cell, Cell::Kind::Text, time_text(out, value), type, value);
        case Form::DateTime: return set(cell, Cell::Kind::Text, datetime_text(out, value), type, value);
        // Binary values replace the whole cell with their base64 text and never fail.
        case Form::Blob: cell = {Cell::Kind::Blob, common::base64(value)}; return {};
        case Form::BitNumber: {
            auto bytes = bit_bytes(value, type.bits);
            // When the text is not a number that fits the bit count, the raw text itself is
            // base64-encoded instead of failing.
            cell = {Cell::Kind::Blob, common::base64(bytes ? std::string_view(*bytes) : value)};
            return {};
        }
        // DECIMAL keeps the server's exact digits.
        case Form::Decimal:
        case Form::Text:
        case Form::Unsupported: break;
    }
    // Decimal, Text and Unsupported all end here. A text_value failure is returned as is, without
    // the type-naming wrapper that set adds.
    if (auto ok = text_value(out, value); !ok) return ok;
    cell.kind = Cell::Kind::Text;
    return {};
}

}  // namespace

common::Status mysql_cells(std::span<const MysqlColumn> columns, std::span<const RawValue> values,
                           std::vector<Cell>& cells) {
    return row_cells(columns, values, cells,
                     [](const MysqlColumn& column, std::string_view value, Cell& cell) -> common::Status {
        const Mapping type = mapping(column);
        // Unsupported columns fail before conversion, so convert is not reached with
        // Form::Unsupported from here.
        if (type.form == Form::Unsupported)
            return common::fail("Column " + column.name + " has unsupported MySQL type " + type.name +
                                ". Cast it to CHAR in your query.");
        auto ok = convert(type, value, cell);
        if (!ok) return common::fail(column_failure(column.name, ok.error()));
        return ok;
    });
}

std::vector<MysqlColumn> mysql_columns(st_mysql_res* result) {
    std::vector<MysqlColumn> columns;
    const unsigned count = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    // Each name is copied by name_length rather than read up to a terminator.
    for (unsigned i = 0; i < count; ++i)
        columns.push_back({std::string(fields[i].name, fields[i].name_length), static_cast<unsigned>(fields[i].type),
                           fields[i].flags, fields[i].charsetnr, fields[i].length});
    return columns;
}

std::vector<RawValue> mysql_values(st_mysql_res* result, char** row) {
    std::vector<RawValue> values;
    const unsigned count = mysql_num_fields(result);
    // These lengths describe the row most recently fetched from `result`, so `row` must be that
    // row. They also let values hold zero bytes.
    const unsigned long* lengths = mysql_fetch_lengths(result);
    for (unsigned i = 0; i < count; ++i) {
        // A null column pointer is SQL NULL and becomes a default-constructed RawValue; an empty
        // string still gets a non-null empty view.
        if (!row[i])
            values.emplace_back();
        else
            values.emplace_back(std::string_view(row[i], lengths[i]));
    }
    return values;
}

}  // namespace remote
