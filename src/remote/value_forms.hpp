#pragma once
// The number and text forms both servers' conversions share; failures are the reason that
// follows "Column {name}: ".
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "records/records.hpp"
#include "remote/values.hpp"

namespace remote {

enum class IntegerWidth { Signed8, Unsigned8, Signed16, Unsigned16, Signed32, Signed64, Unsigned64 };

// The writers below put their text over `out`, whose buffer is reused from row to row; false
// (or the failure) means the value does not read as the type, and `out` is then unspecified.

// Decimal digits of a value that must fit `width`.
bool integer_text(std::string& out, std::string_view value, IntegerWidth width);

// The shortest positional text of the value read as a 32-bit or 64-bit float.
bool float_text(std::string& out, std::string_view value, bool single);

// The value itself when it is valid UTF-8.
common::Status text_value(std::string& out, std::string_view value);

// The reason for a value that does not read as its column's type.
std::string invalid_value(std::string_view type, std::string_view value);

// "Column {name}: {reason}".
std::string column_failure(std::string_view name, std::string_view reason);

// One cell per column in order into `cells`: a missing value is a NULL cell whatever the type,
// any other goes through `convert(column, value, cell)`, whose first failure is the whole row's
// message. The cells' strings keep their capacity, so a stream of rows allocates little.
template <class Column, class Convert>
common::Status row_cells(std::span<const Column> columns, std::span<const RawValue> values,
                         std::vector<records::Cell>& cells, Convert convert) {
    cells.resize(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        records::Cell& cell = cells[i];
        if (i >= values.size() || !values[i]) {
            cell.kind = records::Cell::Kind::Null;
            cell.value.clear();
            continue;
        }
        if (auto ok = convert(columns[i], *values[i], cell); !ok) return ok;
    }
    return {};
}

}  // namespace remote
