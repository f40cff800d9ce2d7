#include "engine/connection.hpp"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

std::filesystem::path make_db(const TempDir& dir) {
    const auto path = dir / "data.db";
    testing_support::make_sqlite(path,
                                 "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                                 "CREATE TABLE child(p INTEGER REFERENCES parent(id));"
                                 "INSERT INTO parent VALUES (1);");
    return path;
}

// Returns SQLite's result code instead of failing the test, so callers can assert on refusals.
int exec(const engine::Connection& c, const char* sql) { return sqlite3_exec(c.get(), sql, nullptr, nullptr, nullptr); }

long long scalar(const engine::Connection& c, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(c.get(), sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(c.get());
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const long long value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

TEST(Connection, FixedSettings) {
    TempDir dir;
    auto c = engine::open_connection(make_db(dir), true);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(scalar(*c, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(*c, "PRAGMA recursive_triggers"), 0);
    EXPECT_EQ(scalar(*c, "PRAGMA trusted_schema"), 0);
    EXPECT_EQ(scalar(*c, "PRAGMA busy_timeout"), 2000);
    // sqlite3_limit with -1 only reads a limit. An attach limit of 0 refuses every ATTACH, and the
    // length limit is 16 MiB, 16777216 bytes.
    EXPECT_EQ(sqlite3_limit(c->get(), SQLITE_LIMIT_ATTACHED, -1), 0);
    EXPECT_EQ(sqlite3_limit(c->get(), SQLITE_LIMIT_LENGTH, -1), 16777216);
    EXPECT_EQ(sqlite3_limit(c->get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1), 32766);
    EXPECT_TRUE(c->autocommit());

    // Parent 2 does not exist, so with foreign_keys on this insert fails while the next one,
    // naming parent 1, succeeds.
    EXPECT_EQ(exec(*c, "INSERT INTO child VALUES (2)"), SQLITE_CONSTRAINT);
    EXPECT_EQ(engine::sqlite_error(c->get()), "FOREIGN KEY constraint failed");
    EXPECT_EQ(exec(*c, "INSERT INTO child VALUES (1)"), SQLITE_OK);
    EXPECT_NE(exec(*c, "ATTACH ':memory:' AS other"), SQLITE_OK);
    // One byte over the length limit, so the blob is refused before it is built.
    EXPECT_NE(exec(*c, "SELECT zeroblob(16777217)"), SQLITE_OK);
    EXPECT_EQ(engine::sqlite_error(c->get()), "string or blob too big");
    // BEGIN leaves autocommit mode, which autocommit() reports.
    EXPECT_EQ(exec(*c, "BEGIN"), SQLITE_OK);
    EXPECT_FALSE(c->autocommit());
}

TEST(Connection, ReadOnlyRefusesWrites) {
    TempDir dir;
    auto c = engine::open_connection(make_db(dir), false);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(exec(*c, "INSERT INTO parent VALUES (2)"), SQLITE_READONLY);
    EXPECT_EQ(engine::sqlite_error(c->get()), "attempt to write a readonly database");
}

TEST(Connection, NeverCreatesAndNeverReadsUris) {
    TempDir dir;
    // Neither mode creates a file that doesn't exist. The file: string is not taken as a URI,
    // since an in-memory URI would otherwise open, and the last check confirms nothing was created
    // on disk.
    const std::pair<std::filesystem::path, bool> cases[] = {
        {dir / "missing.db", false},
        {dir / "missing.db", true},
        {"file:missing.db?mode=memory", true},
    };
    for (const auto& [path, writable] : cases) {
        auto c = engine::open_connection(path, writable);
        ASSERT_FALSE(c) << path;
        EXPECT_EQ(c.error(), "unable to open database file");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

TEST(Connection, WritableRefusedWhenTheFileOnlyOpensReadOnly) {
    TempDir dir;
    const auto path = make_db(dir);
    bool immutable = false;
    if (geteuid() == 0) {
        // Root ignores permission bits; only the immutable attribute stops it from writing.
        const std::string cmd = "chattr +i '" + path.string() + "' 2>/dev/null";
        // If chattr fails, for example on a file system without the attribute, the case is
        // skipped.
        immutable = std::system(cmd.c_str()) == 0;
        if (!immutable) GTEST_SKIP() << "this file system cannot mark files immutable";
    } else {
        // Without root, removing the write bits is enough to make the file read-only.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    }
    auto writable = engine::open_connection(path, true);
    auto readable = engine::open_connection(path, false);
    // The attribute is cleared before any ASSERT can return, so a failure cannot leave a file the
    // temp directory cannot delete.
    if (immutable) std::system(("chattr -i '" + path.string() + "'").c_str());
    ASSERT_FALSE(writable);
    // A writable request is refused with SQLite's read-only message rather than opened read-only.
    EXPECT_EQ(writable.error(), "attempt to write a readonly database");
    EXPECT_TRUE(readable) << readable.error();
}

}  // namespace
