/*
 * Tests Workspace::schema, which answers a source's schema objects or an error string, over the
 * SqliteSourceTest fixture's writable database. The helper schema expects success and answers the
 * objects, refused expects failure and answers the message. Cases compare JSON output with a
 * golden file, check an empty database and a large catalogue, whole-read failure on one broken
 * view, the order in which refusals are checked, visibility of uncommitted tables, and discarding
 * the result when the grant is withdrawn during the read.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/workspace.hpp"
#include "sqlite_source_fixture.hpp"

namespace {

using records::SchemaObject;

class SchemaTest : public testing_support::SqliteSourceTest {
protected:
    std::vector<records::SchemaObject> schema(bool ai = false) {
        auto objects = workspace_->schema(id_, ai);
        EXPECT_TRUE(objects) << objects.error();
        // On failure the expectation records the error and an empty vector lets the test go on.
        return objects ? *objects : std::vector<records::SchemaObject>{};
    }

    std::string refused(std::string_view id, bool ai = false) {
        auto objects = workspace_->schema(id, ai);
        EXPECT_FALSE(objects);
        // Answers "" when the read succeeds after all, so the caller's comparison fails too.
        return objects ? std::string() : objects.error();
    }
};

// One object a line, as the direct JSON form writes it.
std::vector<std::string> golden_lines() {
    // Found beside this source through __FILE__, so the source tree must be present where the test
    // runs; blank lines are skipped.
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "schema_golden.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST_F(SchemaTest, MatchesTheGoldenFile) {
    // Covers composite keys, foreign keys with and without target columns, an expression default,
    // a doubled quote inside a name, a non-UTF-8 name, names beginning with sqlite in several
    // cases, and ANALYZE's statistics; the golden file fixes which of these appear and how.
    setup_sql(
        "CREATE TABLE customers(id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, name DEFAULT 'anon', note);"
        "CREATE TABLE \"Orders\"(customer_id INTEGER NOT NULL REFERENCES customers(id), region TEXT, number INTEGER, "
        "total REAL DEFAULT 0.0, PRIMARY KEY (region, number));"
        "CREATE TABLE lines(region TEXT, number INTEGER, product, qty INT DEFAULT (1 + 1), "
        "FOREIGN KEY (region, number) REFERENCES \"Orders\"(region, number), "
        "FOREIGN KEY (product) REFERENCES products);"
        "CREATE UNIQUE INDEX lines_key ON lines(region, number, product);"
        "CREATE INDEX lines_product ON lines(product);"
        "CREATE VIEW big_orders AS SELECT region, number AS n FROM \"Orders\" WHERE total > 100;"
        "CREATE TRIGGER orders_touch AFTER INSERT ON \"Orders\" BEGIN SELECT 1; END;"
        "CREATE TABLE \"we\"\"ird\"(x);"
        // A name that is not UTF-8: listed decoded, its details read under its own bytes.
        "CREATE TABLE \"t\xff\"(a INTEGER REFERENCES customers(id), b TEXT UNIQUE);"
        "CREATE TABLE sqlite(a); CREATE TABLE sqlitex(a); CREATE TABLE SQLiteData(a);"
        "CREATE TABLE stats(a); INSERT INTO stats VALUES (1); CREATE INDEX stats_a ON stats(a); ANALYZE;");
    std::vector<std::string> lines;
    for (const records::SchemaObject& object : schema()) lines.push_back(records::to_json(object));
    EXPECT_EQ(lines, golden_lines());
}

TEST_F(SchemaTest, EmptyDatabaseAndLargeCatalogues) {
    EXPECT_TRUE(schema().empty());

    // The loop makes 2001 tables, t10000 to t12000, but the read is expected to answer only 2000
    // of them, in name order, ending at t11999.
    std::string many = "BEGIN;";
    for (int i = 0; i <= 2000; ++i) many += "CREATE TABLE t" + std::to_string(10000 + i) + "(a);";
    setup_sql(many + "COMMIT;");
    const auto objects = schema();
    ASSERT_EQ(objects.size(), 2000u);
    EXPECT_EQ(objects.front().name, "t10000");
    EXPECT_EQ(objects.back().name, "t11999");
}

TEST_F(SchemaTest, OneBrokenObjectFailsTheWholeRead) {
    // Dropping gone leaves view v pointing at nothing; reading v fails, and the whole call fails
    // although z is sound.
    setup_sql("CREATE TABLE gone(a); CREATE VIEW v AS SELECT a FROM gone; CREATE TABLE z(a); DROP TABLE gone;");
    EXPECT_EQ(refused(id_), "no such table: main.gone");
}

TEST_F(SchemaTest, RefusalsInOrder) {
    // An id no source has. With ai set, the grant is checked before the source kind, so the CSV
    // source gets the grant message instead of "Choose a SQLite database.".
    EXPECT_EQ(refused("000000000000000000000000"), "This source is not open. Open it again from Explorer.");
    testing_support::write_file(dir_ / "data.csv", "a\n1\n");
    auto csv = workspace_->open(dir_ / "data.csv", false);
    ASSERT_TRUE(csv) << csv.error();
    EXPECT_EQ(refused(csv->id), "Choose a SQLite database.");
    EXPECT_EQ(refused(csv->id, true), "Schema access is not granted for this source.");
    EXPECT_EQ(refused(id_, true), "Schema access is not granted for this source.");

    ASSERT_TRUE(workspace_->grant(id_, true, false));
    EXPECT_TRUE(workspace_->schema(id_, true));
    {
        // While this lock is held the read answers busy at once instead of waiting; the lock is
        // released when the block ends.
        auto connection = source(id_)->sqlite->connection.try_lock();
        ASSERT_TRUE(connection);
        EXPECT_EQ(refused(id_), "The database is busy. Try again after the query finishes.");
    }
    // A failed grant blocks only ai reads; the plain read below still works.
    source(id_)->grant.mark_failed();
    EXPECT_EQ(refused(id_, true), "The workspace operation failed. Restart the app before continuing.");
    EXPECT_TRUE(workspace_->schema(id_, false));
}

TEST_F(SchemaTest, SeesUncommittedTablesAndLeavesTheRevisionAlone) {
    // The transaction stays open on the source's connection, so the read sees the uncommitted
    // table, and the revision check shows the read is not counted as a change.
    auto begun = workspace_->execute(id_, "BEGIN; CREATE TABLE fresh(a TEXT)", 0, false, false);
    ASSERT_TRUE(begun) << begun.error();
    const auto revision = source(id_)->revision.load();
    const auto objects = schema();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "fresh");
    EXPECT_EQ(source(id_)->revision.load(), revision);
    ASSERT_TRUE(workspace_->execute(id_, "ROLLBACK", 0, false, false));
}

// The read installs no authorizer, so one left on the connection sees its pragmas run.
int revoke_on_pragma(void* workspace_and_id, int action, const char*, const char*, const char*, const char*) {
    if (action == SQLITE_PRAGMA) {
        auto* target = static_cast<std::pair<engine::Workspace*, std::string>*>(workspace_and_id);
        (void)target->first->grant(target->second, false, false);
    }
    // Returning SQLITE_OK lets every action go ahead, so only the withdrawn grant ends the read.
    return SQLITE_OK;
}

TEST_F(SchemaTest, GrantWithdrawnDuringAnAiReadDiscardsTheSchema) {
    setup_sql("CREATE TABLE a(x)");
    ASSERT_TRUE(workspace_->grant(id_, true, false));
    std::pair<engine::Workspace*, std::string> target{workspace_.get(), id_};
    {
        auto connection = source(id_)->sqlite->connection.try_lock();
        ASSERT_TRUE(connection);
        // The lock is released before the read so that schema can take the connection itself.
        sqlite3_set_authorizer((*connection)->get(), revoke_on_pragma, &target);
    }
    EXPECT_EQ(refused(id_, true), "Schema permission was revoked. Schema was discarded.");
    auto connection = source(id_)->sqlite->connection.try_lock();
    ASSERT_TRUE(connection);
    // The authorizer is removed while target is still alive, since it holds target's address.
    sqlite3_set_authorizer((*connection)->get(), nullptr, nullptr);
}

}  // namespace
