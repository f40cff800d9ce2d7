/*
 * Tests read_sql and save_sql on the CsvWorkspaceTest fixture, whose open_file writes a file and
 * answers the id of the source it opens. Reads accept UTF-8 text up to 1,000,000 bytes and refuse
 * larger, non-UTF-8, non-SQL or vanished files. Saves write the text byte for byte, open it as a
 * sql source, and refuse without changing any file in the folder.
 */
#include <gtest/gtest.h>

#include "common/os_error.hpp"
#include "common/safe_file.hpp"
#include "support/csv_workspace.hpp"
#include "support/sqlite_file.hpp"

using testing_support::read_file;
using testing_support::write_file;
using Names = std::vector<std::string>;

namespace {

constexpr const char* kTooLarge = "SQL files must be no larger than 1 MB.";

}  // namespace

class SqlFileTest : public testing_support::CsvWorkspaceTest {};

TEST_F(SqlFileTest, ReadsUpToOneMegabyteOfUtf8) {
    // 999,998 spaces plus the two bytes of é make exactly 1,000,000 bytes, the largest size
    // accepted.
    auto exact = open_file("exact.sql", std::string(999'998, ' ') + "é");
    auto text = ws->read_sql(exact);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->size(), 1'000'000u);

    // One byte over the limit.
    auto over = ws->read_sql(open_file("over.sql", std::string(1'000'001, ' ')));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), kTooLarge);

    // "select 'caf" is 11 bytes, so the lone byte that is not UTF-8 sits at index 11.
    auto latin1 = ws->read_sql(open_file("latin1.sql", "select 'caf\xe9';"));
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error(), "invalid utf-8 sequence of 1 bytes from index 11");

    auto csv = ws->read_sql(open_file("data.csv", "a\n"));
    ASSERT_FALSE(csv);
    EXPECT_EQ(csv.error(), "Choose a SQL file.");

    // The read after removal fails with the OS text for ENOENT, so each read opens the path again.
    std::filesystem::remove(dir / "exact.sql");
    auto gone = ws->read_sql(exact);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), common::os_error_text(ENOENT));
}

TEST_F(SqlFileTest, SaveWritesTheTextUnchangedAndOpensIt) {
    // The \r\n line ending is kept, and the saved source is not writable.
    auto info = ws->save_sql(dir / "q.sql", "select 1;\r\n-- é");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->kind, "sql");
    EXPECT_FALSE(info->writable);
    EXPECT_EQ(info->path, (dir / "q.sql").string());
    EXPECT_EQ(read_file(dir / "q.sql"), "select 1;\r\n-- é");
    EXPECT_EQ(ws->read_sql(info->id), "select 1;\r\n-- é");

    // Over an open script: allowed, and the answer is that source as it is.
    auto again = ws->save_sql(dir / "q.sql", "select 2;");
    ASSERT_TRUE(again) << again.error();
    // The same session shows the answer is the script source already open, not a new one.
    EXPECT_EQ(again->session, info->session);
    EXPECT_EQ(read_file(dir / "q.sql"), "select 2;");
    // No temporary file is left in the folder.
    EXPECT_EQ(names_in_dir(), (Names{"q.sql"}));

    auto at_limit = ws->save_sql(dir / "big.sql", std::string(1'000'000, 'x'));
    EXPECT_TRUE(at_limit) << at_limit.error();
}

TEST_F(SqlFileTest, SaveRefusalsLeaveEverythingAsItWas) {
    testing_support::make_sqlite(dir / "db.sql");
    write_file(dir / "stale.sql", "old");
    // The marked file next to stale.sql stands for a save in progress, which blocks another save
    // to that name.
    auto live = common::SafeFile::create_marked(dir / "stale.sql", "qvn-sql-query");  // another save, still running
    ASSERT_TRUE(live) << live.error();
    ASSERT_TRUE(live->write("someone else's"));
    ASSERT_TRUE(live->sync());
    const std::string db_bytes = read_file(dir / "db.sql");
    struct Case {
        std::string dest;
        std::size_t size;
        std::string message;
    };
    // db.sql ends in sql but holds a SQLite database, so it is refused; a missing folder fails
    // with ENOENT.
    const std::vector<Case> cases = {
        {"q.sql", 1'000'001, kTooLarge},
        {"q.txt", 5, "Choose a filename ending in sql."},
        {"db.sql", 5, "A save or export cannot overwrite a SQLite database."},
        {"stale.sql", 5, "Another save to this file is running."},
        {"missing/q.sql", 5, common::os_error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        auto saved = ws->save_sql(dir / c.dest, std::string(c.size, 'x'));
        ASSERT_FALSE(saved) << c.dest;
        EXPECT_EQ(saved.error(), c.message) << c.dest;
    }
    // Every refusal left the database, the stale script and the other save's file untouched.
    EXPECT_EQ(read_file(dir / "db.sql"), db_bytes);
    EXPECT_EQ(read_file(dir / "stale.sql"), "old");
    EXPECT_EQ(read_file(dir / "stale.qvn-sql-query"), "someone else's");
    EXPECT_EQ(names_in_dir(), (Names{"db.sql", "stale.qvn-sql-query", "stale.sql"}));
}
