#pragma once
// One owned SQLite connection, opened with the workspace's fixed settings.
#include <filesystem>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "common/result.hpp"

namespace engine {

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            reset();
            db_ = std::exchange(other.db_, nullptr);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { reset(); }

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    // True when no transaction is open.
    bool autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

private:
    void reset();
    sqlite3* db_ = nullptr;
};

inline constexpr const char* kUnfinishedDatabase =
    "This database was left unfinished by a program that stopped while changing it. Open it again with write "
    "access to the file and its folder to recover it.";
inline constexpr const char* kWalNeedsFolderAccess =
    "This database uses a write-ahead log, which SQLite can read only with write access to the folder that holds "
    "it. Copy the database, with its -wal file if there is one, to a folder you can write, or get write access "
    "to its folder.";

// SQLite's message for the connection's latest failure; kUnfinishedDatabase for a read-only
// connection that met the journal of a writer that stopped mid-transaction.
std::string sqlite_error(sqlite3* db);

// Read-only or read-write (never create), busy timeout 2 s, trusted_schema off, no attached
// databases, 16 MiB strings, foreign keys on. A connection asked to be writable that the
// library silently opened read-only is refused, so `writable` never claims what it cannot do.
// A read-only open that meets the journal of a writer that stopped mid-transaction has SQLite
// roll it back first, where the file and its folder may be written; elsewhere it is refused
// with kUnfinishedDatabase. A write-ahead-log database in a folder that may not be written is
// refused with kWalNeedsFolderAccess.
common::Result<Connection> open_connection(const std::filesystem::path& path, bool writable);

// Before work on an open read-only connection: another writer may have stopped mid-transaction
// since, and its journal is rolled back as an open does (with the same refusal where it cannot
// be). The connection itself stays, so whatever interrupts it still does. `path` is absolute.
common::Status ready_to_read(const Connection& connection, const std::filesystem::path& path);

}  // namespace engine
