#pragma once
// The number and text forms both servers' conversions share; failures are the reason that
// follows "Column {name}: ".
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "engine/records.hpp"

namespace remote {

enum class IntegerWidth { Signed8, Unsigned8, Signed16, Unsigned16, Signed32, Signed64, Unsigned64 };

// Decimal digits of a value that must fit `width`; `type` names the column type in the reason.
common::Result<std::string> integer_text(std::string_view value, IntegerWidth width, std::string_view type);

// The shortest positional text of the value read as a 32-bit or 64-bit float.
common::Result<std::string> float_text(std::string_view value, bool single, std::string_view type);

// A text cell of valid UTF-8.
common::Result<engine::Cell> text_cell(std::string_view value);

// The reason for a value that does not read as its column's type.
std::string invalid_value(std::string_view type, std::string_view value);

// "Column {name}: {reason}".
std::string column_failure(std::string_view name, std::string_view reason);

}  // namespace remote
