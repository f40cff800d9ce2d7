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

// SQLite's message for the connection's latest failure.
std::string sqlite_error(sqlite3* db);

inline constexpr const char* kUnfinishedDatabase =
    "This database was left unfinished by a program that stopped while changing it. Open it again with write "
    "access to the file and its folder to recover it.";

// Read-only or read-write (never create), busy timeout 2 s, trusted_schema off, no attached
// databases, 16 MiB strings, foreign keys on. A connection asked to be writable that the
// library silently opened read-only is refused, so `writable` never claims what it cannot do.
// A read-only open that meets the journal of a writer that stopped mid-transaction has SQLite
// roll it back first, where the file and its folder may be written; elsewhere it is refused
// with kUnfinishedDatabase.
common::Result<Connection> open_connection(const std::filesystem::path& path, bool writable);

}  // namespace engine
