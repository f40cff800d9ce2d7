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

}  // namespace testing_support
