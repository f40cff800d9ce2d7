#include <cctype>

#include <libpq-fe.h>

#include "common/crypto.hpp"
#include "remote/temporal_text.hpp"
#include "remote/value_forms.hpp"
#include "remote/values.hpp"

namespace remote {
namespace {

using engine::Cell;

// The type OIDs of pg_type that have a conversion of their own.
enum Oid : std::uint32_t {
    kBool = 16,
    kBytea = 17,
    kName = 19,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kJson = 114,
    kFloat4 = 700,
    kFloat8 = 701,
    kUnknown = 705,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestamptz = 1184,
    kNumeric = 1700,
    kUuid = 2950,
    kJsonb = 3802,
};

std::string type_name(std::uint32_t oid) {
    switch (oid) {
        case kBool: return "BOOL";
        case kBytea: return "BYTEA";
        case kName: return "NAME";
        case kInt8: return "INT8";
        case kInt2: return "INT2";
        case kInt4: return "INT4";
        case kText: return "TEXT";
        case kJson: return "JSON";
        case kFloat4: return "FLOAT4";
        case kFloat8: return "FLOAT8";
        case kUnknown: return "UNKNOWN";
        case kBpchar: return "BPCHAR";
        case kVarchar: return "VARCHAR";
        case kDate: return "DATE";
        case kTime: return "TIME";
        case kTimestamp: return "TIMESTAMP";
        case kTimestamptz: return "TIMESTAMPTZ";
        case kNumeric: return "NUMERIC";
        case kUuid: return "UUID";
        case kJsonb: return "JSONB";
        default: return "OID " + std::to_string(oid);
    }
}

Cell text(std::string value) { return {Cell::Kind::Text, std::move(value)}; }

common::Result<Cell> temporal(std::optional<std::string> shown, std::uint32_t oid, std::string_view value) {
    if (!shown) return common::fail(invalid_value(type_name(oid), value));
    return text(std::move(*shown));
}

common::Result<Cell> boolean(std::string_view value) {
    if (value == "t") return text("true");
    if (value == "f") return text("false");
    return common::fail(invalid_value("BOOL", value));
}

common::Result<Cell> integer(std::string_view value, IntegerWidth width, std::uint32_t oid) {
    auto digits = integer_text(value, width, type_name(oid));
    if (!digits) return common::fail(digits.error());
    return Cell{Cell::Kind::Integer, std::move(*digits)};
}

common::Result<Cell> real(std::string_view value, std::uint32_t oid) {
    auto digits = float_text(value, oid == kFloat4, type_name(oid));
    if (!digits) return common::fail(digits.error());
    return Cell{Cell::Kind::Real, std::move(*digits)};
}

common::Result<Cell> bytea(std::string_view value) {
    // Handles both the hex and the escape output forms of the server.
    const std::string terminated(value);
    std::size_t size = 0;
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(terminated.c_str()), &size);
    if (!bytes) return common::fail("out of memory while reading BYTEA value");
    std::string encoded = common::base64({reinterpret_cast<const char*>(bytes), size});
    PQfreemem(bytes);
    return Cell{Cell::Kind::Blob, std::move(encoded)};
}

common::Result<Cell> uuid(std::string_view value) {
    std::string out;
    bool valid = value.size() == 36;
    for (std::size_t i = 0; valid && i < value.size(); ++i) {
        const char c = value[i];
        valid = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : std::isxdigit(static_cast<unsigned char>(c));
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (!valid) return common::fail(invalid_value("UUID", value));
    return text(std::move(out));
}

common::Result<Cell> convert(const PgColumn& column, std::string_view value) {
    switch (column.type_oid) {
        case kBool: return boolean(value);
        case kInt2: return integer(value, IntegerWidth::Signed16, column.type_oid);
        case kInt4: return integer(value, IntegerWidth::Signed32, column.type_oid);
        case kInt8: return integer(value, IntegerWidth::Signed64, column.type_oid);
        case kFloat4:
        case kFloat8: return real(value, column.type_oid);
        case kBytea: return bytea(value);
        case kUuid: return uuid(value);
        case kDate: return temporal(date_text(value), column.type_oid, value);
        case kTime: return temporal(time_text(value), column.type_oid, value);
        case kTimestamp: return temporal(datetime_text(value), column.type_oid, value);
        case kTimestamptz: return temporal(utc_datetime_text(value), column.type_oid, value);
        // NUMERIC keeps the server's exact digits; strings, JSON and every other type keep
        // the server's text.
        default: return text_cell(value);
    }
}

}  // namespace

common::Result<std::vector<Cell>> pg_cells(std::span<const PgColumn> columns, std::span<const RawValue> values) {
    return row_cells(columns, values, [](const PgColumn& column, std::string_view value) -> common::Result<Cell> {
        if (column.binary)
            return common::fail("Column " + column.name + " has unsupported binary PostgreSQL type " +
                                type_name(column.type_oid) + ". Cast it to text in your query.");
        auto cell = convert(column, value);
        if (!cell) return common::fail(column_failure(column.name, cell.error()));
        return cell;
    });
}

std::vector<PgColumn> pg_columns(const pg_result* result) {
    std::vector<PgColumn> columns;
    const int count = PQnfields(result);
    for (int i = 0; i < count; ++i)
        columns.push_back(
            {PQfname(result, i), static_cast<std::uint32_t>(PQftype(result, i)), PQfformat(result, i) == 1});
    return columns;
}

std::vector<RawValue> pg_values(const pg_result* result, int row) {
    std::vector<RawValue> values;
    const int count = PQnfields(result);
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (PQgetisnull(result, row, i))
            values.emplace_back();
        else
            values.emplace_back(std::string_view(PQgetvalue(result, row, i),
                                                 static_cast<std::size_t>(PQgetlength(result, row, i))));
    }
    return values;
}

}  // namespace remote
