#pragma once
// Builds SQLite files for tests straight through the library, outside the workspace.
#include <filesystem>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

namespace testing_support {

inline void make_sqlite(const std::filesystem::path& path, const char* sql = "CREATE TABLE t(a);") {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot build " + path.string() + ": " + message);
}

// The integer in the first column of the first row `sql` answers on `db`.
inline long long scalar(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    const bool row = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
    const long long value = row ? sqlite3_column_int64(stmt, 0) : 0;
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    if (!row) throw std::runtime_error(std::string(sql) + ": " + message);
    return value;
}

}  // namespace testing_support
