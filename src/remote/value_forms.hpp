#pragma once
// The number and text forms both servers' conversions share; failures are the reason that
// follows "Column {name}: ".
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "engine/records.hpp"
#include "remote/values.hpp"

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

// One cell per column in order: a missing value is a NULL cell whatever the type, any other
// goes through `convert(column, value)`, whose first failure is the whole row's message.
template <class Column, class Convert>
common::Result<std::vector<engine::Cell>> row_cells(std::span<const Column> columns, std::span<const RawValue> values,
                                                    Convert convert) {
    std::vector<engine::Cell> cells;
    cells.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i >= values.size() || !values[i]) {
            cells.push_back(engine::Cell::null());
            continue;
        }
        auto cell = convert(columns[i], *values[i]);
        if (!cell) return common::fail(std::move(cell.error()));
        cells.push_back(std::move(*cell));
    }
    return cells;
}

}  // namespace remote
