#include "engine/connection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "common/file_read.hpp"
#include "common/utf8.hpp"

namespace engine {

void Connection::reset() {
    if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

std::string sqlite_error(sqlite3* db) {
    // Read-only, SQLite calls a writer's unfinished change "attempt to write a readonly database".
    if (sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK) return kUnfinishedDatabase;
    return common::lossy_utf8(sqlite3_errmsg(db));
}

namespace {

// Opens `absolute` with the fixed settings; nothing is read yet.
common::Result<Connection> open_configured(const std::filesystem::path& absolute, bool writable) {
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

// The first read of the file; it rolls a hot journal back when the connection may write.
int first_read(sqlite3* db) { return sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr); }

// A writer that stopped mid-transaction leaves its journal behind, and only a connection that
// may write can roll it back; until then no read-only connection can read the file at all.
bool meets_hot_journal(sqlite3* db) { return sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK; }

bool writable_folder(const std::filesystem::path& absolute) {
    return ::faccessat(AT_FDCWD, absolute.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Rolling back writes the file and removes the journal beside it.
bool writable_in_place(const std::filesystem::path& absolute) {
    return ::faccessat(AT_FDCWD, absolute.c_str(), W_OK, AT_EACCESS) == 0 && writable_folder(absolute);
}

// Whether the file's header marks it a write-ahead-log database (read and write versions 2).
bool in_wal_mode(const std::filesystem::path& absolute) {
    constexpr std::string_view kMagic("SQLite format 3\0", 16);
    char header[20];
    const int fd = ::open(absolute.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    return read && std::string_view(header, kMagic.size()) == kMagic && header[18] == 2 && header[19] == 2;
}

// SQLite itself rolls the journal back, through one connection that may write; the journal is
// never touched by hand. `db` reads the file again afterwards.
common::Status recover(sqlite3* db, const std::filesystem::path& absolute) {
    if (!writable_in_place(absolute)) return common::fail(kUnfinishedDatabase);
    {
        auto recovering = open_configured(absolute, true);
        if (!recovering) return common::fail(recovering.error());
        if (first_read(recovering->get()) != SQLITE_OK) return common::fail(sqlite_error(recovering->get()));
    }
    // Another writer may have stopped the same way in between.
    if (first_read(db) != SQLITE_OK && meets_hot_journal(db)) return common::fail(kUnfinishedDatabase);
    return {};
}

// Reads the file once, doing first what SQLite cannot do alone, or saying in our words why it
// cannot be read. Other failures are left to the reads that follow, which report SQLite's own.
common::Status read_once(sqlite3* db, const std::filesystem::path& absolute) {
    if (first_read(db) == SQLITE_OK) return {};
    if (meets_hot_journal(db)) return recover(db, absolute);
    // Reading a write-ahead-log database takes its -wal and -shm files, which SQLite creates
    // beside it when they are missing; without write access to the folder it cannot.
    if (!writable_folder(absolute) && in_wal_mode(absolute)) return common::fail(kWalNeedsFolderAccess);
    return {};
}

}  // namespace

common::Result<Connection> open_connection(const std::filesystem::path& path, bool writable) {
    // Debian's library accepts URI file names, so it is only ever handed an absolute path,
    // which can never be read as one.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec || absolute.native().find('\0') != std::string::npos)
        return common::fail(sqlite3_errstr(SQLITE_CANTOPEN));
    // SQLite would open a FIFO or a device and wait on its first read without end.
    if (auto regular = common::refuse_special_file(absolute); !regular) return common::fail(regular.error());

    auto connection = open_configured(absolute, writable);
    if (!connection) return connection;
    if (auto read = read_once(connection->get(), absolute); !read) return common::fail(read.error());
    return connection;
}

common::Status ready_to_read(const Connection& connection, const std::filesystem::path& path) {
    // A connection that may write rolls a journal back itself.
    if (sqlite3_db_readonly(connection.get(), "main") != 1) return {};
    return read_once(connection.get(), path);
}

}  // namespace engine
