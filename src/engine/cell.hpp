#pragma once
// SQLite values as result-grid cells.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sqlite3.h>

#include "records/records.hpp"

namespace engine {

inline constexpr std::size_t kTextCellBytes = 32768;
inline constexpr std::size_t kBlobCellBytes = 24576;

// Column `column` of the statement's current row. Texts keep their first 32,768 bytes
// (decoded lossily, ending on a character boundary), blobs the Base64 of their first
// 24,576 bytes; `cut` is set when a value was shortened and left alone otherwise.
records::Cell read_cell(sqlite3_stmt* statement, int column, bool& cut);

}  // namespace engine
