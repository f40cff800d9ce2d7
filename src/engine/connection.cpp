#include "engine/connection.hpp"

#include "common/file_read.hpp"
#include "common/utf8.hpp"

namespace engine {

void Connection::reset() {
    if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

std::string sqlite_error(sqlite3* db) { return common::lossy_utf8(sqlite3_errmsg(db)); }

common::Result<Connection> open_connection(const std::filesystem::path& path, bool writable) {
    // Debian's library accepts URI file names, so it is only ever handed an absolute path,
    // which can never be read as one.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec || absolute.native().find('\0') != std::string::npos)
        return common::fail(sqlite3_errstr(SQLITE_CANTOPEN));
    // SQLite would open a FIFO or a device and wait on its first read without end.
    if (auto regular = common::refuse_special_file(absolute); !regular) return common::fail(regular.error());

    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(absolute.c_str(), &raw, flags, nullptr);
    Connection connection(raw);
    if (rc != SQLITE_OK) {
        if (!raw) return common::fail(sqlite3_errstr(rc));
        return common::fail(sqlite_error(raw));
    }

    sqlite3* db = connection.get();
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 32766);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 16777216);
    sqlite3_busy_timeout(db, 2000);
    if (sqlite3_exec(db, "PRAGMA trusted_schema=0; PRAGMA recursive_triggers=0;", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return common::fail(sqlite_error(db));

    // The unix VFS falls back to read-only when the file cannot be opened for writing
    // (an immutable file, a read-only mount) without reporting it.
    if (writable && sqlite3_db_readonly(db, "main") == 1)
        return common::fail(sqlite3_errstr(SQLITE_READONLY));
    return connection;
}

}  // namespace engine
