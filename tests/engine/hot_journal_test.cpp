// A database whose writer was killed mid-transaction keeps its rollback journal. Opening it
// read-only, or working on it while it is open read-only, has SQLite roll that journal back
// where it may, and says what to do where it may not.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/workspace.hpp"
#include "support/other_user_open.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

constexpr const char* kUnfinished =
    "This database was left unfinished by a program that stopped while changing it. Open it again with write "
    "access to the file and its folder to recover it.";

constexpr int kCommittedRows = 2000;
// What the committed rows add up to; the killed transaction negates every one and adds more.
constexpr long long kCommittedSum = 1LL * kCommittedRows * (kCommittedRows + 1) / 2;

fs::path journal_of(const fs::path& db) { return db.string() + "-journal"; }

// A child process changes every row of `db` inside one transaction, with a cache so small that
// the changes already reach the file, and is killed with SIGKILL before it commits.
void kill_writer_mid_transaction(const fs::path& db) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        sqlite3* conn = nullptr;
        const bool changed =
            sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(conn,
                         "PRAGMA cache_size=4; BEGIN; UPDATE t SET n = -n, pad = upper(pad);"
                         "INSERT INTO t SELECT n + 100000, pad FROM t;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
        if (changed && ::write(ready[1], "x", 1) == 1) ::pause();  // killed here, the transaction open
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool mid_transaction = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(mid_transaction) << "the writer failed before its transaction was under way";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

void make_committed(const fs::path& db) {
    testing_support::make_sqlite(
        db, ("CREATE TABLE t(n INTEGER, pad TEXT);"
             "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < " +
             std::to_string(kCommittedRows) + ") INSERT INTO t SELECT n, printf('%.200c', 'p') FROM k;")
                .c_str());
}

// `db`, holding the committed rows, left by a killed writer with its journal and part of its changes.
void leave_hot_journal(const fs::path& db) {
    const std::string committed = read_file(db);
    kill_writer_mid_transaction(db);
    ASSERT_TRUE(fs::exists(journal_of(db)));
    ASSERT_NE(read_file(db), committed) << "the killed transaction never reached the file";
}

class HotJournalTest : public testing_support::WorkspaceFixture {
protected:
    long long scalar(const std::string& id, const char* sql) {
        auto source = ws->source(id).value();
        return testing_support::scalar(source->sqlite->connection.try_lock().value()->get(), sql);
    }

    // The source holds exactly the committed rows, read-only, and the journal is gone.
    void expect_committed(const std::string& id, const fs::path& db) {
        EXPECT_FALSE(ws->source(id).value()->sqlite->writable.load());
        EXPECT_EQ(scalar(id, "SELECT count(*) FROM t"), kCommittedRows);
        EXPECT_EQ(scalar(id, "SELECT sum(n) FROM t"), kCommittedSum);
        EXPECT_EQ(scalar(id, "SELECT count(*) FROM t WHERE pad <> printf('%.200c', 'p')"), 0);
        EXPECT_EQ(scalar(id, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
        EXPECT_FALSE(fs::exists(journal_of(db)));
    }
};

TEST_F(HotJournalTest, AKilledWritersJournalIsRolledBackWhenTheFileIsOpened) {
    const fs::path db = dir / "data.sqlite";
    make_committed(db);
    leave_hot_journal(db);
    auto info = ws->open(db, false);
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->writable);
    expect_committed(info->id, db);

    // Reopening from the recent files after the same crash again.
    ASSERT_TRUE(ws->close(info->id));
    leave_hot_journal(db);
    auto reopened = ws->reopen(info->id);
    ASSERT_TRUE(reopened) << reopened.error();
    expect_committed(reopened->id, db);
}

// Another writer killed mid-transaction while the source is open: its next query, page, schema
// read and export each have that journal rolled back first and answer from the committed rows.
// The source keeps its connection, so a cancel still interrupts what that connection runs.
TEST_F(HotJournalTest, AnOpenSourceRecoversFromAWriterKilledSinceItOpened) {
    const fs::path db = dir / "data.sqlite";
    make_committed(db);
    auto info = ws->open(db, false);
    ASSERT_TRUE(info) << info.error();
    const std::string id = info->id;
    auto source = ws->source(id).value();
    sqlite3* const main = (*source->sqlite->connection.try_lock())->get();
    const std::string committed = std::to_string(kCommittedRows) + " " + std::to_string(kCommittedSum);
    auto first_cell = [&](const char* sql, std::uint64_t offset) -> std::string {
        auto result = ws->execute(id, sql, offset, false, false);
        if (!result) return result.error();
        return result->sets.at(0).rows.at(0).at(0).value;
    };
    struct Case {
        const char* name;
        std::function<std::string()> answer;
        std::string expected;
    };
    const Case cases[] = {
        {"query", [&] { return first_cell("SELECT count(*) || ' ' || sum(n) FROM t", 0); }, committed},
        {"page", [&] { return first_cell("SELECT 0 UNION ALL SELECT count(*) || ' ' || sum(n) FROM t", 1); }, committed},
        {"schema",
         [&]() -> std::string {
             auto objects = ws->schema(id, false);
             if (!objects) return objects.error();
             return objects->at(0).name + " " + std::to_string(objects->at(0).columns.size());
         },
         "t 2"},
        {"export",
         [&]() -> std::string {
             const fs::path out = dir / "rows.csv";
             auto rows = ws->export_(id, "SELECT n, pad FROM t", out, "csv");
             if (!rows) return rows.error();
             return std::to_string(*rows) + " " + std::to_string(read_file(out).find("-"));
         },
         std::to_string(kCommittedRows) + " " + std::to_string(std::string::npos)},
    };
    for (const Case& c : cases) {
        leave_hot_journal(db);
        EXPECT_EQ(c.answer(), c.expected) << c.name;
        EXPECT_FALSE(fs::exists(journal_of(db))) << c.name;
        EXPECT_EQ((*source->sqlite->connection.try_lock())->get(), main) << c.name;
        EXPECT_EQ(**source->sqlite->interrupt.lock(), main) << c.name;
    }
    expect_committed(id, db);
}

// A read that meets such a journal anyway (the writer stopped while a script of ours ran) is
// named in our words, not as a write the user never made.
TEST_F(HotJournalTest, AReadThatMeetsTheJournalSaysWhatHappened) {
    const fs::path db = dir / "data.sqlite";
    make_committed(db);
    auto connection = engine::open_connection(db, false);
    ASSERT_TRUE(connection) << connection.error();
    leave_hot_journal(db);
    ASSERT_NE(sqlite3_exec(connection->get(), "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(engine::sqlite_error(connection->get()), kUnfinished);
}

// Where the file or its folder cannot be written, nothing is touched and the answer says how to
// recover.
TEST_F(HotJournalTest, WithoutWriteAccessTheJournalStaysAndTheAnswerSaysHowToRecover) {
    struct Case {
        const char* name;
        fs::perms folder;
        fs::perms file;
    };
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms read_write = read_only | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const fs::perms traverse = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    const Case cases[] = {
        {"read-only folder", read_only | traverse, read_write},
        {"read-only file", read_write | traverse, read_only},
    };
    // The other user reaches the files and keeps its recent list in a folder of its own.
    fs::permissions(dir.path(), read_only | traverse | fs::perms::owner_write);
    fs::create_directory(dir / "other");
    fs::permissions(dir / "other", read_write | traverse);

    for (const auto& c : cases) {
        const fs::path folder = dir / c.name;
        const fs::path db = folder / "data.sqlite";
        fs::create_directory(folder);
        make_committed(db);
        leave_hot_journal(db);
        const std::string file_bytes = read_file(db);
        const std::string journal_bytes = read_file(journal_of(db));
        fs::permissions(db, c.file);
        fs::permissions(folder, c.folder);

        EXPECT_EQ(testing_support::open_as_other_user(dir / "other" / c.name, db), kUnfinished) << c.name;
        EXPECT_EQ(read_file(db), file_bytes) << c.name;
        EXPECT_EQ(read_file(journal_of(db)), journal_bytes) << c.name;

        // With write access back, the same journal still recovers.
        fs::permissions(folder, read_write | traverse);
        fs::permissions(db, read_write);
        auto info = ws->open(db, false);
        ASSERT_TRUE(info) << c.name << ": " << info.error();
        expect_committed(info->id, db);
    }
}

}  // namespace
