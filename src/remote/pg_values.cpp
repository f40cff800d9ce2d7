/*
 * Turns the text values of a libpq result into records cells, with one conversion per PostgreSQL
 * type OID. pg_columns reads each column's name, type OID and binary flag. pg_values gathers one
 * row as views into the result, with SQL NULL as an empty RawValue. pg_cells hands both to
 * row_cells with a converter that refuses binary columns and dispatches on the OID. The views
 * borrow the PGresult's storage, so the result must stay alive until pg_cells has used them.
 */
#include <cctype>

#include <libpq-fe.h>

#include "common/crypto.hpp"
#include "remote/temporal_text.hpp"
#include "remote/value_forms.hpp"
#include "remote/values.hpp"

namespace remote {
namespace {

using records::Cell;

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

// Gives the label used in error messages; an OID not listed here reads as "OID " followed by its
// decimal number.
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

common::Status invalid(std::uint32_t oid, std::string_view value) {
    return common::fail(invalid_value(type_name(oid), value));
}

// The text helpers write into cell.value and report success; a false result becomes an error
// naming the type and the server's text, and the kind is set only after a helper succeeded.
common::Status set(Cell& cell, Cell::Kind kind, bool written, std::uint32_t oid, std::string_view value) {
    if (!written) return invalid(oid, value);
    cell.kind = kind;
    return {};
}

common::Status boolean(Cell& cell, std::string_view value) {
    // The server's text form of BOOL is a single t or f, and any other spelling is refused; the
    // cell holds the words true or false as Text, not as a number.
    if (value != "t" && value != "f") return invalid(kBool, value);
    cell.kind = Cell::Kind::Text;
    cell.value.assign(value == "t" ? "true" : "false");
    return {};
}

common::Status bytea(Cell& cell, std::string_view value) {
    // Handles both the hex and the escape output forms of the server.
    const std::string terminated(value);
    std::size_t size = 0;
    // The decoded bytes live in libpq's own allocation: they are base64-encoded into a Blob cell
    // before PQfreemem releases them, and a null return is reported as running out of memory.
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(terminated.c_str()), &size);
    if (!bytes) return common::fail("out of memory while reading BYTEA value");
    cell = {Cell::Kind::Blob, common::base64({reinterpret_cast<const char*>(bytes), size})};
    PQfreemem(bytes);
    return {};
}

common::Status uuid(Cell& cell, std::string_view value) {
    std::string out;
    // Only the 36-character hyphenated layout passes: hyphens exactly at offsets 8, 13, 18 and 23
    // and hex digits everywhere else. The loop stops at the first wrong character and its partial
    // text is dropped; hex letters are lowercased, so A becomes a.
    bool valid = value.size() == 36;
    for (std::size_t i = 0; valid && i < value.size(); ++i) {
        const char c = value[i];
        valid = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : std::isxdigit(static_cast<unsigned char>(c));
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (!valid) return invalid(kUuid, value);
    cell = {Cell::Kind::Text, std::move(out)};
    return {};
}

common::Status convert(const PgColumn& column, std::string_view value, Cell& cell) {
    const std::uint32_t oid = column.type_oid;
    std::string& out = cell.value;
    constexpr auto kInteger = Cell::Kind::Integer, kReal = Cell::Kind::Real, kTextual = Cell::Kind::Text;
    switch (oid) {
        case kBool: return boolean(cell, value);
        case kInt2: return set(cell, kInteger, integer_text(out, value, IntegerWidth::Signed16), oid, value);
        case kInt4: return set(cell, kInteger, integer_text(out, value, IntegerWidth::Signed32), oid, value);
        case kInt8: return set(cell, kInteger, integer_text(out, value, IntegerWidth::Signed64), oid, value);
        case kFloat4:
        // Both float widths share one helper, which learns from its last argument whether the
        // column is FLOAT4.
        case kFloat8: return set(cell, kReal, float_text(out, value, oid == kFloat4), oid, value);
        case kBytea: return bytea(cell, value);
        case kUuid: return uuid(cell, value);
        case kDate: return set(cell, kTextual, date_text(out, value), oid, value);
        case kTime: return set(cell, kTextual, time_text(out, value), oid, value);
        case kTimestamp: return set(cell, kTextual, datetime_text(out, value), oid, value);
        case kTimestamptz: return set(cell, kTextual, utc_datetime_text(out, value), oid, value);
        // NUMERIC keeps the server's exact digits; strings, JSON and every other type keep
        // the server's text.
        default:
            if (auto ok = text_value(out, value); !ok) return ok;
            cell.kind = kTextual;
            return {};
    }
}

}  // namespace

common::Status pg_cells(std::span<const PgColumn> columns, std::span<const RawValue> values,
                        std::vector<Cell>& cells) {
    return row_cells(columns, values, cells, [](const PgColumn& column, std::string_view value, Cell& cell) -> common::Status {
        // A binary-format column is refused before any conversion, with a message naming its type
        // and asking for a cast to text.
        if (column.binary)
            return common::fail("Column " + column.name + " has unsupported binary PostgreSQL type " +
                                type_name(column.type_oid) + ". Cast it to text in your query.");
        auto ok = convert(column, value, cell);
        // Conversion errors are wrapped with the column's name so the user sees which column
        // failed.
        if (!ok) return common::fail(column_failure(column.name, ok.error()));
        return ok;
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

void pg_values(const pg_result* result, int row, std::vector<RawValue>& values) {
    const int count = PQnfields(result);
    values.clear();
    for (int i = 0; i < count; ++i) {
        // NULL is tested on its own because libpq gives an empty string for it, which would look
        // like an empty value; the length comes from PQgetlength, not from a terminator.
        if (PQgetisnull(result, row, i))
            values.emplace_back();
        else
            values.emplace_back(std::string_view(PQgetvalue(result, row, i),
                                                 static_cast<std::size_t>(PQgetlength(result, row, i))));
    }
}

}  // namespace remote
