#include "engine/statement.hpp"

#include <algorithm>
#include <climits>

#include "engine/connection.hpp"

namespace engine {

common::Result<Statement> prepare_next(sqlite3* db, std::string_view& rest) {
    // Callers bound their texts far below this; a longer one is simply cut at it.
    const int length = static_cast<int>(std::min<std::size_t>(rest.size(), INT_MAX));
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, rest.data(), length, &raw, &tail);
    // Wrapped before rc is checked, so any handle SQLite returned is finalized on every path.
    Statement statement(raw);
    if (rc != SQLITE_OK) return common::fail(sqlite_error(db));
    if (!statement) {
        // A null statement means nothing is left; emptying rest ends the caller's loop.
        rest = {};
        return statement;
    }
    // tail points into rest just past the compiled statement, so the difference is the number of
    // bytes consumed.
    rest.remove_prefix(static_cast<std::size_t>(tail - rest.data()));
    return statement;
}

std::string parameter_count_error(int needed) {
    return "Wrong number of parameters passed to query. Got 0, needed " + std::to_string(needed);
}

std::string identifier(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted.push_back('"');
    for (char c : name) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

}  // namespace engine
