// Remote schema reading: the query text, and the records the fixture's PostgreSQL and MariaDB
// servers give for it, in databases of the tests' own so parallel tests never show up.
#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "remote/schema.hpp"
#include "remote/workspace.hpp"
#include "support/db_admin.hpp"
#include "support/remote_requests.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::Admin;
using testing_support::TempDir;

// Checks how remote workspaces read table and column metadata: the exact SQL text built for each
// dialect, and the records returned from live PostgreSQL and MariaDB servers. The PostgreSQL
// fixture creates a workspace in a temporary directory and connects it to a database obtained from
// Admin. A second Admin creates objects inside that database, and each test then calls schema with
// the connection id. The refusal and timeout tests watch the server side through the backend
// process id, which they take from the session's cancel handle.
constexpr const char* kNote =
    "Column metadata from information_schema. Use database catalog queries for full DDL, indexes, and relationships.";

// Rebuilds the expected query from shared pieces: a per-column primary-key flag of '1' or '0' from
// an EXISTS over key_column_usage joined to table_constraints, a dialect filter, and ordering with
// LIMIT 20001, one row past the 20,000-column cap, so an overflow is detectable.
TEST(RemoteSchemaQuery, IsWrittenPieceByPiece) {
    const std::string pk_test =
        ", CASE WHEN EXISTS (\n"
        "            SELECT 1 FROM information_schema.key_column_usage k JOIN information_schema.table_constraints tc\n"
        "            ON tc.constraint_schema=k.constraint_schema AND tc.constraint_name=k.constraint_name AND "
        "tc.table_name=k.table_name\n"
        "            WHERE k.table_schema=c.table_schema AND k.table_name=c.table_name AND k.column_name=c.column_name "
        "AND tc.constraint_type='PRIMARY KEY'\n"
        "            ) THEN '1' ELSE '0' END\n"
        "            FROM information_schema.columns c JOIN information_schema.tables t ON "
        "t.table_schema=c.table_schema AND t.table_name=c.table_name\n"
        "            WHERE ";
    const std::string order = " ORDER BY c.table_schema,c.table_name,c.ordinal_position LIMIT 20001";
    // PostgreSQL lists every schema except the system catalogs and any pg_toast-prefixed schema.
    EXPECT_EQ(remote::schema_query(remote::Dialect::postgres),
              "SELECT c.table_schema,c.table_name,c.column_name,c.data_type,c.is_nullable,c.column_default,t.table_type" +
                  pk_test +
                  "c.table_schema NOT IN ('pg_catalog','information_schema') AND c.table_schema NOT LIKE 'pg_toast%'" +
                  order);
    // Each of the seven selected columns is wrapped as CONVERT(... USING utf8mb4) COLLATE
    // utf8mb4_general_ci and comma-joined with no leading comma. The filter then keeps only
    // DATABASE().
    std::string list;
    for (const char* value : {"c.table_schema", "c.table_name", "c.column_name", "c.data_type", "c.is_nullable",
                              "c.column_default", "t.table_type"})
        list += std::string(list.empty() ? "" : ",") + "CONVERT(" + value + " USING utf8mb4) COLLATE utf8mb4_general_ci";
    EXPECT_EQ(remote::schema_query(remote::Dialect::mysql), "SELECT " + list + pk_test + "c.table_schema = DATABASE()" + order);
}

struct RemotePostgresSchema : ::testing::Test {
    TempDir dir;
    Admin admin;
    std::string database = admin.database();
    Admin owner{database};  // works inside the new database
    std::shared_ptr<remote::RemoteWorkspace> ws;
    std::string id;

    // Builds a fresh workspace in the same directory and connects to the test database. An ASSERT
    // failure here only returns from open, which leaves id empty.
    void open(remote::Limits limits = {}) {
        ws = *remote::RemoteWorkspace::create_new(dir.path(), limits);
        auto request = testing_support::postgres();
        request.profile.database = database;
        auto info = ws->connect(request);
        ASSERT_TRUE(info) << info.error();
        id = info->id;
    }
    void SetUp() override { open(); }
    // The source revision is read so tests can show that schema reading leaves it unchanged.
    std::uint64_t revision() { return ws->sources()->at(0).revision; }
    // Locks the session without waiting and reads the cancel id as the PostgreSQL backend pid. The
    // lock result is used as held, so this is called only while the session is idle.
    std::int32_t backend() {
        auto session = (*ws->source(id))->session.try_lock();
        return std::get<std::int32_t>((*session)->cancel->id);
    }
};

TEST_F(RemotePostgresSchema, GroupsColumnsIntoOrderedRecords) {
    // Schema b is created before a, yet the records must come back sorted by namespace and then by
    // name, with views reported as kind view.
    owner.exec(
        "CREATE SCHEMA b; CREATE SCHEMA a;"
        "CREATE TABLE b.t (x int);"
        "CREATE TABLE a.z (k1 int, k2 text, u int UNIQUE, n text, d int DEFAULT 7, s text NOT NULL DEFAULT 'x', "
        "PRIMARY KEY (k1, k2));"
        "CREATE TABLE a.a (id serial PRIMARY KEY);"
        "CREATE VIEW a.v AS SELECT 1 AS one;");
    auto before = revision();
    auto records = ws->schema(id);
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(revision(), before);
    std::vector<std::string> names;
    for (const auto& r : *records) names.push_back(*r.namespace_ + "." + r.name + ":" + r.kind);
    EXPECT_EQ(names, (std::vector<std::string>{"a.a:table", "a.v:view", "a.z:table", "b.t:table"}));
    for (const auto& r : *records) {
        EXPECT_EQ(r.ddl, kNote);
        EXPECT_TRUE(r.indexes.empty() && r.foreign_keys.empty());
    }
    // The serial column reports as a not-null integer with its nextval default. Every record
    // carries the fixed note as ddl and empty index and foreign-key lists.
    EXPECT_EQ(records::to_json((*records)[0]),
              std::string(R"({"name":"a","namespace":"a","kind":"table","ddl":")") + kNote +
                  R"(","columns":[{"name":"id","dataType":"integer","notNull":true,)"
                  R"j("defaultValue":"nextval('a.a_id_seq'::regclass)","primaryKey":true}],"indexes":[],"foreignKeys":[]})j");
    struct Expected {
        const char* name;
        const char* type;
        bool not_null;
        std::optional<std::string> default_value;
        bool primary_key;
    };
    // Only the composite key columns are flagged; UNIQUE u is not. Defaults come back as server
    // text, e.g. 'x'::text.
    const Expected z[] = {{"k1", "integer", true, std::nullopt, true}, {"k2", "text", true, std::nullopt, true},
                          {"u", "integer", false, std::nullopt, false}, {"n", "text", false, std::nullopt, false},
                          {"d", "integer", false, "7", false},        {"s", "text", true, "'x'::text", false}};
    // Index 2 is a.z in the sorted order checked above.
    const auto& columns = (*records)[2].columns;
    ASSERT_EQ(columns.size(), std::size(z));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(z[i].name);
        EXPECT_EQ(columns[i].name, z[i].name);
        EXPECT_EQ(columns[i].data_type, z[i].type);
        EXPECT_EQ(columns[i].not_null, z[i].not_null);
        EXPECT_EQ(columns[i].default_value, z[i].default_value);
        EXPECT_EQ(columns[i].primary_key, z[i].primary_key);
    }
}

TEST_F(RemotePostgresSchema, TwentyThousandColumnsAtMost) {
    // 100 tables of 200 int columns give exactly 20,000 columns. lpad keeps t001..t100 sorting in
    // numeric order.
    owner.exec(
        "DO $$ BEGIN FOR t IN 1..100 LOOP "
        "EXECUTE format('CREATE TABLE t%s (%s)', lpad(t::text, 3, '0'), "
        "(SELECT string_agg('c' || c || ' int', ',') FROM generate_series(1, 200) c)); END LOOP; END $$");
    auto full = ws->schema(id);
    ASSERT_TRUE(full) << full.error();
    ASSERT_EQ(full->size(), 100u);
    EXPECT_EQ(full->front().name, "t001");
    EXPECT_EQ(full->back().columns.size(), 200u);
    EXPECT_EQ(full->back().columns.back().name, "c200");

    // One more column makes 20,001, and the whole read fails instead of truncating.
    owner.exec("CREATE TABLE t101 (one int)");
    EXPECT_EQ(ws->schema(id).error(), "Schema exceeds 20,000 columns. Connect to a smaller database or use catalog SQL.");
}

TEST_F(RemotePostgresSchema, RefusesWithoutTouchingTheServer) {
    ASSERT_TRUE(ws->writable(id, true));
    ASSERT_TRUE(ws->perform(id, "BEGIN", 0, false));
    // pg_stat_activity shows the backend's last statement. If it is unchanged after the refusal,
    // no query reached the server.
    auto last_query = [&] { return admin.value("SELECT query FROM pg_stat_activity WHERE pid = " + std::to_string(backend())); };
    auto before = last_query();
    // BEGIN on a writable source reaches the server as START TRANSACTION READ WRITE.
    EXPECT_EQ(before, "START TRANSACTION READ WRITE");
    EXPECT_EQ(ws->schema(id).error(), "Finish the open transaction before browsing remote schema.");
    EXPECT_EQ(last_query(), before);
    ASSERT_TRUE(ws->perform(id, "ROLLBACK", 0, false));

    auto source = *ws->source(id);
    {
        // While the session lock is held elsewhere, schema reports busy instead of waiting.
        auto held = source->session.try_lock();
        ASSERT_TRUE(held);
        EXPECT_EQ(ws->schema(id).error(), "The database is busy.");
    }
    // An id with no matching source asks the user to reconnect.
    EXPECT_EQ(ws->schema("remote:none").error(), "Reconnect this database using Connect database.");
}

TEST_F(RemotePostgresSchema, ATimeOutClosesTheConnection) {
    remote::Limits limits;
    limits.schema = std::chrono::milliseconds(500);
    ws.reset();
    open(limits);
    // A stopped backend never answers; the cancel request still reaches it through the server.
    const pid_t pid = backend();
    // SIGCONT is sent right after the call returns, before any assertion can exit, so the backend
    // is never left stopped.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto started = std::chrono::steady_clock::now();
    auto stopped = ws->schema(id);
    ::kill(pid, SIGCONT);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Schema inspection exceeded the 15-second limit. Connection closed. Reconnect to browse "
                               "schema. Transaction: none.");
    // Finishing well under five seconds shows the configured limit ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // After a timeout the connection stays closed, and later calls fail until a reconnect.
    EXPECT_EQ(ws->schema(id).error(), "Connection closed. Reconnect to browse schema.");
}

TEST(RemoteMysqlSchema, ListsOnlyTheConnectedDatabase) {
    const auto& s = testing_support::Servers::get();
    testing_support::MysqlAdmin root;
    // Names include the process id so concurrent runs do not collide.
    const std::string other = "qv_other_" + std::to_string(::getpid());
    const std::string table = s["MY_DATABASE"] + ".schema_probe_" + std::to_string(::getpid());
    // The grant makes the other database readable by the connecting user, so only the DATABASE()
    // filter can keep it out.
    root.exec("CREATE DATABASE " + other + "; CREATE TABLE " + other + ".hidden (a int);" +
              "GRANT SELECT ON " + other + ".* TO 'qv'@'127.0.0.1';" +
              "CREATE TABLE " + table + " (id int NOT NULL, k varchar(5), n int DEFAULT 3, PRIMARY KEY (k, id))");
    TempDir dir;
    auto ws = *remote::RemoteWorkspace::create_new(dir.path());
    auto info = ws->connect(testing_support::mysql());
    ASSERT_TRUE(info) << info.error();
    auto records = ws->schema(info->id);
    // Objects are dropped before any assertion, so a failure does not leave them behind.
    root.exec("DROP DATABASE " + other + "; DROP TABLE " + table);
    ASSERT_TRUE(records) << records.error();
    const records::SchemaObject* probe = nullptr;
    for (const auto& r : *records) {
        EXPECT_EQ(r.namespace_, s["MY_DATABASE"]) << r.name;
        if (s["MY_DATABASE"] + "." + r.name == table) probe = &r;
    }
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->kind, "table");
    ASSERT_EQ(probe->columns.size(), 3u);
    EXPECT_EQ(probe->columns[0].data_type, "int");
    // PRIMARY KEY (k, id) flags both columns even though the key order differs from column order.
    // data_type is the bare type name, without a length.
    EXPECT_TRUE(probe->columns[0].primary_key && probe->columns[1].primary_key);
    EXPECT_FALSE(probe->columns[2].primary_key);
    EXPECT_EQ(probe->columns[1].data_type, "varchar");
    EXPECT_EQ(probe->columns[2].default_value, "3");
    EXPECT_FALSE(probe->columns[2].not_null);
}

}  // namespace
