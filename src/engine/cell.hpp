#pragma once
// SQLite values as result-grid cells, and the text form of numbers.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sqlite3.h>

#include "engine/records.hpp"

namespace engine {

inline constexpr std::size_t kTextCellBytes = 32768;
inline constexpr std::size_t kBlobCellBytes = 24576;

// Plain decimal digits, with "-" when negative.
std::string format_integer(std::int64_t value);

// The shortest decimal that reads back as the same double, positional, never with an
// exponent, no fraction for whole numbers: 3, 2.5, 0.0000001, -0, 1e23 as a 1 and 23
// zeros, "inf", "-inf", "NaN".
std::string format_real(double value);
// The same text appended to `out`, for writers that reuse one buffer.
void append_real(std::string& out, double value);

// The same form with the shortest digits that read back as the same float: 0.1f gives 0.1.
std::string format_real32(float value);
void append_real32(std::string& out, float value);

// Column `column` of the statement's current row. Texts keep their first 32,768 bytes
// (decoded lossily, ending on a character boundary), blobs the Base64 of their first
// 24,576 bytes; `cut` is set when a value was shortened and left alone otherwise.
Cell read_cell(sqlite3_stmt* statement, int column, bool& cut);

}  // namespace engine
