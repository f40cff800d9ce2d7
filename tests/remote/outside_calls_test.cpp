// Functions whose effects outlive a rolled-back transaction, against the fixture's servers: on a
// read-only source nothing of such a call reaches the server, wherever it stands in the
// statement; with writes on the same calls run and their effects are there.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote/policy.hpp"
#include "remote/workspace.hpp"
#include "support/db_admin.hpp"
#include "support/remote_requests.hpp"
#include "support/substitute.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::substitute;
using testing_support::TempDir;

struct Call {
    std::string sql;
    std::string function;
};

struct OutsideCalls : ::testing::Test {
    TempDir app_dir;
    std::shared_ptr<remote::RemoteWorkspace> ws = *remote::RemoteWorkspace::create_new(app_dir.path());
    std::string id;

    void connect(remote::ConnectRequest request) {
        auto info = ws->connect(request);
        ASSERT_TRUE(info) << info.error();
        id = info->id;
    }
    common::Result<records::QueryResult> run(const std::string& sql, bool read_only = false) {
        return ws->perform(id, sql, 0, read_only);
    }
    void expect_refused(const std::vector<Call>& calls) {
        for (const Call& call : calls) {
            SCOPED_TRACE(call.sql);
            auto r = run(call.sql);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), remote::policy::outside_call_refused(call.function));
        }
    }
    void expect_run(const std::vector<Call>& calls) {
        ASSERT_TRUE(ws->writable(id, true));
        for (const Call& call : calls) {
            SCOPED_TRACE(call.sql);
            auto r = run(call.sql);
            EXPECT_TRUE(r) << r.error();
        }
    }
};

// A PostgreSQL database of the test's own with `extensions` created (if any) and a large object
// 4242, a folder the server may write into (as its own user), and another session to be signalled.
struct PostgresScene {
    testing_support::Admin admin;
    const std::string database = admin.database();
    testing_support::Admin in_database{database};
    TempDir files;
    testing_support::Admin victim{database};
    const std::string victim_pid = victim.value("SELECT pg_backend_pid()");

    explicit PostgresScene(const std::string& extensions = "") {
        if (!extensions.empty()) in_database.exec(extensions);
        EXPECT_EQ(in_database.value("SELECT lo_from_bytea(4242, 'x')"), "4242");
        std::filesystem::permissions(files.path(), std::filesystem::perms::all);
    }
    remote::ConnectRequest request() const {
        auto r = testing_support::postgres();
        r.profile.database = database;
        return r;
    }
};

TEST_F(OutsideCalls, PostgresFunctionsAreRefusedBeforeAnythingIsSent) {
    PostgresScene scene("CREATE EXTENSION adminpack; CREATE EXTENSION dblink");
    auto& [admin, database, in_database, files, victim, victim_pid] = scene;
    const std::string slot = "qv_slot_" + database;
    const auto& servers = testing_support::Servers::get();
    const std::string dblink = "host=" + servers["PG_SOCKET_DIR"] + " port=" + servers["PG_PORT"] +
                               " user=postgres password=" + servers["PG_PASSWORD"] + " dbname=" + database;

    connect(scene.request());
    // Each form of call: plain, schema-qualified, quoted, in a CTE, in a subquery, in a VALUES
    // list, as a FROM item and in the field notation the server reads as a call.
    const std::vector<Call> calls = {
        {"SELECT pg_advisory_lock(4711)", "pg_advisory_lock"},
        {"SELECT pg_catalog.pg_advisory_lock_shared(4712)", "pg_advisory_lock_shared"},
        {"SELECT \"pg_file_write\"('{dir}/written.txt', 'x', false)", "pg_file_write"},
        {"WITH w AS (SELECT lo_export(4242, '{dir}/exported.txt')) SELECT * FROM w", "lo_export"},
        {"SELECT (SELECT slot_name FROM pg_create_physical_replication_slot('{slot}'))",
         "pg_create_physical_replication_slot"},
        {"VALUES (1, dblink_exec('{dblink}', 'CREATE TABLE made_by_dblink (a int)'))", "dblink_exec"},
        {"SELECT * FROM pg_terminate_backend({victim}) AS t", "pg_terminate_backend"},
        {"SELECT (4713::bigint).pg_try_advisory_lock", "pg_try_advisory_lock"},
    };
    std::vector<Call> filled;
    for (Call call : calls) {
        call.sql = substitute(call.sql, "{dir}", files.path().string());
        call.sql = substitute(call.sql, "{slot}", slot);
        call.sql = substitute(call.sql, "{dblink}", dblink);
        call.sql = substitute(call.sql, "{victim}", victim_pid);
        filled.push_back(call);
    }

    const std::string app = "application_name = 'Quorvane SQL' AND datname = '" + database + "'";
    const std::string last_query = "SELECT query_start::text FROM pg_stat_activity WHERE " + app;
    ASSERT_TRUE(run("SELECT 1"));
    const std::string before = admin.value(last_query);
    expect_refused(filled);
    // A run asked to be read-only (query plans, exports) refuses even on a writable source.
    ASSERT_TRUE(ws->writable(id, true));
    for (const Call& call : {filled[0], Call{"EXPLAIN ANALYZE SELECT pg_switch_wal()", "pg_switch_wal"}}) {
        auto asked = run(call.sql, true);
        ASSERT_FALSE(asked);
        EXPECT_EQ(asked.error(), remote::policy::outside_call_refused(call.function));
    }
    ASSERT_TRUE(ws->writable(id, false));

    // The effect of each kind of call: session locks, the two files, the slot, dblink's table,
    // and the other session.
    const std::string locks = "SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) WHERE " +
                              std::string("l.locktype = 'advisory' AND a.") + app;
    auto effects = [&] {
        return std::vector<std::string>{
            admin.value(locks),
            std::filesystem::exists(files / "written.txt") ? "written" : "-",
            std::filesystem::exists(files / "exported.txt") ? "exported" : "-",
            admin.value("SELECT count(*) FROM pg_replication_slots WHERE slot_name = '" + slot + "'"),
            in_database.value("SELECT count(*) FROM pg_tables WHERE tablename = 'made_by_dblink'"),
            victim.value("SELECT 'alive'") == "alive" ? "alive" : "-",
        };
    };
    // Nothing reached the server: the session's last statement is the one before, and no
    // effect of any call is there.
    EXPECT_EQ(admin.value(last_query), before);
    EXPECT_EQ(effects(), (std::vector<std::string>{"0", "-", "-", "0", "0", "alive"}));

    expect_run(filled);
    EXPECT_EQ(effects(), (std::vector<std::string>{"3", "written", "exported", "1", "1", "-"}));
    EXPECT_EQ(admin.value("SELECT count(*) FROM (SELECT pg_drop_replication_slot('" + slot + "')) AS d"), "1");
}

// Functions that run a text as SQL, and settings that change how the server reads such a text:
// on a read-only source (and in a read-only run on a writable one) none of these forms has any
// effect, seen from other sessions; with writes on each one has its effect, so each form is real.
TEST_F(OutsideCalls, QueryTextsCarryNoCallPastTheCheck) {
    PostgresScene scene("CREATE EXTENSION tablefunc; CREATE EXTENSION xml2");
    auto& [admin, database, in_database, files, victim, victim_pid] = scene;
    connect(scene.request());
    const std::string standard = remote::policy::text_setting_refused("standard_conforming_strings");
    const std::string lock = remote::policy::outside_call_refused("pg_advisory_lock");
    struct Form {
        std::string sql;
        std::string refusal;
        std::string effect;  // what the form leaves when it runs
    };
    // With standard_conforming_strings off the server ends the inner string at "\'", so what the
    // parser read as a string is a call to the server.
    const std::vector<Form> forms = {
        {"SELECT ts_rewrite('a'::tsquery, $$SELECT 'a'::tsquery, 'b'::tsquery FROM pg_advisory_lock(1017)$$)", lock,
         "lock 1017"},
        {"SELECT ts_rewrite('a'::tsquery, $$SELECT 'a'::tsquery, 'b'::tsquery FROM pg_terminate_backend({victim})$$)",
         remote::policy::outside_call_refused("pg_terminate_backend"), "victim gone"},
        {"SELECT set_config('standard_conforming_strings', 'off', true), "
         "query_to_xml($q$SELECT 'a\\' , ' , pg_advisory_lock(1018) --'$q$, true, true, '')",
         standard, "lock 1018"},
        {"SELECT set_config('standard_conforming_strings', 'off', true), "
         "query_to_xml($q$SELECT 'a\\' , ' , lo_export(4242, $p${dir}/xml.txt$p$) --'$q$, true, true, '')",
         standard, "xml.txt"},
        {"SELECT set_config('standard_conforming_strings', 'off', true), (SELECT count(*) FROM "
         "ts_stat($q$SELECT to_tsvector('a\\' , ') FROM lo_export(4242, $p${dir}/stat.txt$p$) --')$q$))",
         standard, "stat.txt"},
        {"SELECT * FROM crosstab('SELECT 1::text, 1::text, 1::text FROM pg_advisory_lock(1019)') AS c(r text, a text)",
         lock, "lock 1019"},
        {"SELECT * FROM crosstab('SELECT 1::text, 1::text, 1::text', 'SELECT 1::text FROM pg_advisory_lock(1020)') "
         "AS c(r text, a text)",
         lock, "lock 1020"},
        {"SELECT * FROM connectby('(VALUES (''2'', ''1'')) AS t(k, p)', 'k || pg_advisory_lock(1021)::text', 'p', '1', "
         "0) AS c(k text, p text, l int)",
         remote::policy::outside_call_refused("connectby"), "lock 1021"},
        {"SELECT * FROM xpath_table('k', 'd', '(VALUES (1, ''<a>x</a>'')) AS v(k, d)', '/a', "
         "'pg_advisory_lock(1022) IS NOT NULL') AS x(k int, a text)",
         remote::policy::outside_call_refused("xpath_table"), "lock 1022"},
        {"SELECT query_to_xml(nulls => true, query => 'SELECT pg_advisory_lock(1023)', tableforest => true, "
         "targetns => '')",
         lock, "lock 1023"},
    };

    const std::string app = "application_name = 'Quorvane SQL' AND datname = '" + database + "'";
    auto effects = [&] {
        std::vector<std::string> found;
        const std::string locks = admin.value(
            "SELECT coalesce(string_agg('lock ' || l.objid, ',' ORDER BY l.objid), '') FROM pg_locks l JOIN "
            "pg_stat_activity a USING (pid) WHERE l.locktype = 'advisory' AND a." + app);
        for (std::size_t at = 0; at < locks.size();) {
            std::size_t end = std::min(locks.find(',', at), locks.size());
            found.push_back(locks.substr(at, end - at));
            at = end + 1;
        }
        for (const char* file : {"stat.txt", "xml.txt"})
            if (std::filesystem::exists(files / file)) found.push_back(file);
        if (victim.value("SELECT 'alive'") != "alive") found.push_back("victim gone");
        return found;
    };
    auto filled = [&](const Form& form) {
        return substitute(substitute(form.sql, "{dir}", files.path().string()), "{victim}", victim_pid);
    };

    for (bool writable : {false, true}) {  // a read-only source, then a read-only run on a writable one
        ASSERT_TRUE(ws->writable(id, writable));
        for (const Form& form : forms) {
            SCOPED_TRACE(form.sql);
            auto refused = run(filled(form), writable);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), form.refusal);
        }
    }
    EXPECT_EQ(effects(), std::vector<std::string>{});

    std::vector<std::string> expected;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.sql);
        auto ran = run(filled(form));
        if (form.effect == "victim gone" || form.effect == "stat.txt") {
            // These end in an error once their effect is done.
        } else {
            EXPECT_TRUE(ran) << ran.error();
        }
        expected.push_back(form.effect);
    }
    std::sort(expected.begin(), expected.end());
    auto seen = effects();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
}

// The server reads "alias.f" over a FROM item without a column f as the call f(alias): each form
// is refused in read-only mode as that call would be (a query-text function then gets a row, no
// text to check), and leaves nothing behind; with writes on each runs and has its effect.
TEST_F(OutsideCalls, FieldSelectionOverAFromItemIsACall) {
    PostgresScene scene;
    auto& [admin, database, in_database, files, victim, victim_pid] = scene;
    const std::string slot = "qv_slot_" + database;
    connect(scene.request());
    const std::vector<Call> calls = {
        {"SELECT g.pg_advisory_lock FROM generate_series(9101, 9101) g", "pg_advisory_lock"},
        {"SELECT 1 FROM generate_series(9102, 9102) g WHERE g.pg_try_advisory_lock", "pg_try_advisory_lock"},
        {"SELECT t.pg_terminate_backend FROM unnest(ARRAY[" + victim_pid + "]) t", "pg_terminate_backend"},
        {"SELECT s.pg_create_physical_replication_slot FROM unnest(ARRAY['" + slot + "'::name]) s",
         "pg_create_physical_replication_slot"},
        {"SELECT q.ts_stat FROM unnest(ARRAY[$$SELECT lo_export(4242, '" + (files / "stat.txt").string() +
             "')::text::tsvector$$]) q",
         "ts_stat"},
    };
    const std::string app = "application_name = 'Quorvane SQL' AND datname = '" + database + "'";
    auto effects = [&] {
        return std::vector<std::string>{
            admin.value("SELECT coalesce(string_agg(l.objid::text, ',' ORDER BY l.objid), '') FROM pg_locks l JOIN "
                        "pg_stat_activity a USING (pid) WHERE l.locktype = 'advisory' AND a." + app),
            admin.value("SELECT count(*) FROM pg_replication_slots WHERE slot_name = '" + slot + "'"),
            std::filesystem::exists(files / "stat.txt") ? "stat.txt" : "-",
            victim.value("SELECT 'alive'") == "alive" ? "alive" : "-",
        };
    };

    expect_refused(calls);
    ASSERT_TRUE(ws->writable(id, true));
    for (const Call& call : calls) {  // a read-only run on a writable source
        SCOPED_TRACE(call.sql);
        auto asked = run(call.sql, true);
        ASSERT_FALSE(asked);
        EXPECT_EQ(asked.error(), remote::policy::outside_call_refused(call.function));
    }
    EXPECT_EQ(effects(), (std::vector<std::string>{"", "0", "-", "alive"}));

    expect_run(calls);
    EXPECT_EQ(effects(), (std::vector<std::string>{"9101,9102", "1", "stat.txt", "-"}));
    EXPECT_EQ(admin.value("SELECT count(*) FROM (SELECT pg_drop_replication_slot('" + slot + "')) AS d"), "1");
}

TEST_F(OutsideCalls, MysqlUserLocksAreRefusedBeforeAnythingIsSent) {
    testing_support::MysqlAdmin admin;
    connect(testing_support::mysql());
    auto own = run("SELECT CONNECTION_ID() AS id");
    ASSERT_TRUE(own) << own.error();
    const std::string connection = own->sets[0].rows.at(0).at(0).value;
    const std::string lock = "qv_lock_" + connection;
    const std::vector<Call> calls = {
        {"SELECT GET_LOCK('" + lock + "', 0)", "GET_LOCK"},
        {"SELECT `get_lock`('" + lock + "', 0)", "GET_LOCK"},
        {"WITH c AS (SELECT get_lock /* wait */ ('" + lock + "', 0) AS l) SELECT l FROM c", "GET_LOCK"},
        {"SELECT (SELECT RELEASE_LOCK('" + lock + "'))", "RELEASE_LOCK"},
        {"VALUES (1, release_all_locks())", "RELEASE_ALL_LOCKS"},
    };
    const std::string last_query = "SELECT QUERY_ID FROM information_schema.PROCESSLIST WHERE ID = " + connection;
    const std::string before = admin.value(last_query);
    expect_refused(calls);
    EXPECT_EQ(admin.value(last_query), before);
    EXPECT_EQ(admin.value("SELECT IS_USED_LOCK('" + lock + "') IS NULL"), "1");

    // With writes on the lock is taken and held by the session, and released again.
    expect_run({calls[0]});
    EXPECT_EQ(admin.value("SELECT IS_USED_LOCK('" + lock + "')"), connection);
    expect_run({calls[4]});
    EXPECT_EQ(admin.value("SELECT IS_USED_LOCK('" + lock + "') IS NULL"), "1");
}

}  // namespace
