/*
 * Turns one column of a SQLite statement's current row into a grid cell, chosen by its storage
 * class. Integers and reals become formatted text, texts are decoded lossily and capped, blobs are
 * capped and Base64-encoded, and anything else is null. The capped readers only ever set the
 * caller's `cut` flag, so one flag can gather a whole row.
 */
#include "engine/cell.hpp"

#include <string_view>

#include "common/crypto.hpp"
#include "common/number_text.hpp"
#include "common/utf8.hpp"

namespace engine {
namespace {

// The size is read after the text or blob pointer, the order SQLite needs for the two to agree; a
// null pointer, as for an empty blob, is read as empty.
std::string_view column_bytes(sqlite3_stmt* statement, int column, const void* data) {
    const int size = sqlite3_column_bytes(statement, column);
    return {static_cast<const char*>(data), data ? static_cast<std::size_t>(size) : 0};
}

records::Cell text_cell(sqlite3_stmt* statement, int column, bool& cut) {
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
    // A value longer than the cap counts as cut even when its decoded prefix fits.
    if (long_value) cut = true;
    return {records::Cell::Kind::Text, std::move(text)};
}

records::Cell blob_cell(sqlite3_stmt* statement, int column, bool& cut) {
    const std::string_view bytes = column_bytes(statement, column, sqlite3_column_blob(statement, column));
    if (bytes.size() > kBlobCellBytes) cut = true;
    // 24,576 bytes encode to exactly 32,768 Base64 characters.
    return {records::Cell::Kind::Blob, common::base64(bytes.substr(0, kBlobCellBytes))};
}

}  // namespace

records::Cell read_cell(sqlite3_stmt* statement, int column, bool& cut) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return {records::Cell::Kind::Integer, common::format_integer(sqlite3_column_int64(statement, column))};
        case SQLITE_FLOAT:
            return {records::Cell::Kind::Real, common::format_real(sqlite3_column_double(statement, column))};
        case SQLITE_TEXT:
            return text_cell(statement, column, cut);
        case SQLITE_BLOB:
            return blob_cell(statement, column, cut);
        default:
            return records::Cell::null();
    }
}

}  // namespace engine
