#pragma once
// Compiled statements taken one at a time from SQL text, and identifier quoting.
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "common/result.hpp"

namespace engine {

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Compiles the next statement of `rest` and moves `rest` past it. SQLite skips white space,
// comments and empty statements; null means no statement is left (a NUL byte ends the text).
// A compile error answers SQLite's message.
common::Result<Statement> prepare_next(sqlite3* db, std::string_view& rest);

// SQLite's refusal of a statement with bind parameters: no values are ever bound.
std::string parameter_count_error(int needed);

// The name as a quoted SQL identifier: wrapped in double quotes, inner double quotes doubled.
std::string identifier(std::string_view name);

}  // namespace engine
