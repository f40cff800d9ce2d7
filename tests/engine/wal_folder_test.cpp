// A write-ahead-log database is read through the -wal and -shm files beside it, which SQLite
// creates when they are missing. In a folder the user may not write (a read-only mount, a
// mounted backup, another user's folder) it cannot: the open says so and what to do, and never
// calls the healthy file unreadable.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/workspace.hpp"
#include "support/other_user_open.hpp"
#include "support/sqlite_file.hpp"
#include "support/workspace_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWalNeedsFolderAccess =
    "This database uses a write-ahead log, which SQLite can read only with write access to the folder that holds "
    "it. Copy the database, with its -wal file if there is one, to a folder you can write, or get write access "
    "to its folder.";

using WalFolderTest = testing_support::WorkspaceFixture;

TEST_F(WalFolderTest, AWriteAheadLogDatabaseInAFolderTheUserCannotWriteIsNamedAsSuch) {
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms traverse = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    const fs::perms everyone = fs::perms::all;
    fs::permissions(dir.path(), read_only | traverse | fs::perms::owner_write);
    fs::create_directory(dir / "other");
    fs::permissions(dir / "other", everyone);

    // A database whose last two rows are committed to its -wal alone, copied while it is open.
    const fs::path made = dir / "made.sqlite";
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(made.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=WAL; CREATE TABLE t(n); INSERT INTO t VALUES (1);"
                           "PRAGMA wal_checkpoint; PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2), (3);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    struct Case {
        const char* name;
        bool wal;  // the -wal file is copied along, without its -shm
        long long rows;
    };
    const Case cases[] = {{"closed cleanly", false, 1}, {"-wal without -shm", true, 3}};
    for (const Case& c : cases) {
        const fs::path folder = dir / c.name;
        const fs::path db = folder / "data.sqlite";
        fs::create_directory(folder);
        fs::copy_file(made, db);
        if (c.wal) fs::copy_file(made.string() + "-wal", db.string() + "-wal");
        fs::permissions(folder, read_only | traverse);

        EXPECT_EQ(testing_support::open_as_other_user(dir / "other" / c.name, db), kWalNeedsFolderAccess) << c.name;

        // With write access to the folder, the same files read whole.
        fs::permissions(folder, everyone);
        auto info = ws->open(db, false);
        ASSERT_TRUE(info) << c.name << ": " << info.error();
        auto connection = ws->source(info->id).value()->sqlite->connection.try_lock();
        EXPECT_EQ(testing_support::scalar((*connection)->get(), "SELECT count(*) FROM t"), c.rows) << c.name;
    }
    sqlite3_close(writer);
}

}  // namespace
