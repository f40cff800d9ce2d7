// The statement policy through the real parsers: what each batch would send, or the refusal.
#include "remote/policy.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "remote/outside_calls.hpp"

namespace {

using remote::Dialect;
namespace policy = remote::policy;

constexpr Dialect PG = Dialect::postgres;
constexpr Dialect MY = Dialect::mysql;

struct Run {
    Dialect dialect;
    std::string sql;
    bool writable = false;
    bool in_transaction = false;
    bool read_only = false;
    std::uint64_t offset = 0;
    bool rollback_required = false;
    bool ansi_quotes = false;  // MySQL's sql_mode as the session opened
};

// The refusal, or every text the batch sends when each statement succeeds, joined by " | ".
std::string outcome(const Run& run) {
    auto batch = policy::parse_batch({run.dialect, run.sql, run.offset, run.read_only, {false, run.ansi_quotes}});
    if (!batch) return batch.error();
    auto steps = policy::plan_batch(*batch, {run.writable, run.in_transaction, run.rollback_required});
    if (!steps) return steps.error();
    std::string sent;
    for (std::size_t i = 0; i < steps->size(); ++i) {
        for (const std::string& text : (*steps)[i].texts(batch->statements[i])) {
            sent += sent.empty() ? "" : " | ";
            sent += text;
        }
    }
    return sent;
}

struct Case {
    Run run;
    std::string expected;
};

const std::string RO = "START TRANSACTION READ ONLY";
const std::string RW = "START TRANSACTION READ WRITE";

std::string enclosed(const std::string& text) { return RO + " | " + text + " | ROLLBACK"; }

// Columns: dialect, SQL, writable, in transaction, read-only flag, offset.
const std::vector<Case> kCases = {
    // Queries run bare on a writable source and inside a rolled-back read-only transaction otherwise.
    {{PG, "select 1", false}, enclosed("SELECT 1")},
    {{PG, "select 1", true}, "SELECT 1"},
    {{MY, "select 1", false}, enclosed("select 1")},
    {{MY, "select  1 -- c\n", true}, "select 1"},
    // The user's transaction statements become the program's own.
    {{PG, "BEGIN; INSERT INTO t VALUES (1); COMMIT", true}, RW + " | INSERT INTO t VALUES (1) | COMMIT"},
    {{PG, "begin work; end", true}, RW + " | COMMIT"},
    {{PG, "START TRANSACTION; ABORT", true}, RW + " | ROLLBACK"},
    {{PG, "BEGIN", false}, RO},
    {{PG, "BEGIN; SELECT 1; ROLLBACK", false}, RO + " | SELECT 1 | ROLLBACK"},
    {{MY, "BEGIN WORK; UPDATE t SET a = 1; COMMIT WORK", true}, RW + " | UPDATE t SET a = 1 | COMMIT"},
    {{MY, "START TRANSACTION; ROLLBACK AND NO CHAIN NO RELEASE", true}, RW + " | ROLLBACK"},
    {{MY, "BEGIN", false, false, false, 0}, RO},
    {{PG, "BEGIN; INSERT INTO t VALUES (1)", false}, policy::kEnableWrites},
    {{PG, "COMMIT", true}, policy::kNoTransaction},
    {{PG, "ROLLBACK", true}, policy::kNoTransaction},
    {{PG, "BEGIN; COMMIT; COMMIT", true}, policy::kNoTransaction},
    {{PG, "BEGIN; BEGIN", true}, policy::kAlreadyOpen},
    {{PG, "BEGIN", true, true}, policy::kAlreadyOpen},
    {{MY, "START TRANSACTION", true, true}, policy::kAlreadyOpen},
    {{MY, "COMMIT", false}, policy::kNoTransaction},
    {{PG, "COMMIT", true, true}, "COMMIT"},
    {{PG, "COMMIT AND NO CHAIN", true, true}, "COMMIT"},
    // Modes, chains, savepoints and session statements are unsupported, even where they would pass.
    {{PG, "BEGIN ISOLATION LEVEL SERIALIZABLE", true}, policy::kUnsupported},
    {{PG, "START TRANSACTION READ ONLY", false}, policy::kUnsupported},
    {{PG, "ROLLBACK TO SAVEPOINT a", true, true}, policy::kUnsupported},
    {{PG, "COMMIT AND CHAIN", true, true}, policy::kUnsupported},
    {{PG, "ROLLBACK AND CHAIN", true, true}, policy::kUnsupported},
    {{PG, "SAVEPOINT a", true, true}, policy::kUnsupported},
    {{PG, "RELEASE SAVEPOINT a", true, true}, policy::kUnsupported},
    {{PG, "PREPARE TRANSACTION 'x'", true, true}, policy::kUnsupported},
    {{PG, "COMMIT PREPARED 'x'", true}, policy::kUnsupported},
    {{PG, "ROLLBACK PREPARED 'x'", true}, policy::kUnsupported},
    {{PG, "SET search_path = x", true}, policy::kUnsupported},
    {{PG, "SELECT 1; SET search_path = x", true}, policy::kUnsupported},
    {{PG, "RESET ALL", true}, policy::kUnsupported},
    {{PG, "SHOW search_path", true}, policy::kUnsupported},
    {{PG, "CALL p()", true}, policy::kUnsupported},
    {{PG, "DO $$BEGIN END$$", true}, policy::kUnsupported},
    {{PG, "COPY t FROM STDIN", true}, policy::kUnsupported},
    {{PG, "MERGE INTO t USING s ON t.a = s.a WHEN MATCHED THEN DELETE", true}, policy::kUnsupported},
    {{PG, "GRANT SELECT ON t TO r", true}, policy::kUnsupported},
    {{PG, "COMMENT ON TABLE t IS 'x'", true}, policy::kUnsupported},
    {{PG, "CREATE SCHEMA s", true}, policy::kUnsupported},
    {{PG, "CREATE SEQUENCE s", true}, policy::kUnsupported},
    {{PG, "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1'", true}, policy::kUnsupported},
    {{PG, "ALTER INDEX i RENAME TO j", true}, policy::kUnsupported},
    {{PG, "ALTER VIEW v RENAME TO w", true}, policy::kUnsupported},
    {{PG, "ALTER SEQUENCE s RESTART", true}, policy::kUnsupported},
    {{PG, "DECLARE c CURSOR FOR SELECT 1", true, true}, policy::kUnsupported},
    {{PG, "LISTEN x", true}, policy::kUnsupported},
    {{PG, "LOCK TABLE t", true, true}, policy::kUnsupported},
    {{PG, "VACUUM t", true}, policy::kUnsupported},
    {{PG, "DISCARD ALL", true}, policy::kUnsupported},
    {{PG, "PREPARE p AS SELECT 1", true}, policy::kUnsupported},
    {{MY, "START TRANSACTION READ ONLY", true}, policy::kUnsupported},
    {{MY, "START TRANSACTION WITH CONSISTENT SNAPSHOT", true}, policy::kUnsupported},
    {{MY, "BEGIN NOT ATOMIC SELECT 1; END", true}, policy::kUnsupported},
    {{MY, "COMMIT AND CHAIN", true, true}, policy::kUnsupported},
    {{MY, "COMMIT RELEASE", true, true}, policy::kUnsupported},
    {{MY, "ROLLBACK WORK TO SAVEPOINT a", true, true}, policy::kUnsupported},
    {{MY, "ROLLBACK TO a", true, true}, policy::kUnsupported},
    {{MY, "SAVEPOINT a", true, true}, policy::kUnsupported},
    {{MY, "SET autocommit = 0", true}, policy::kUnsupported},
    {{MY, "SET STATEMENT max_statement_time = 1 FOR SELECT 1", true}, policy::kUnsupported},
    {{MY, "USE other", true}, policy::kUnsupported},
    {{MY, "SHOW TABLES", true}, policy::kUnsupported},
    {{MY, "CALL p()", true}, policy::kUnsupported},
    {{MY, "LOCK TABLES t WRITE", true}, policy::kUnsupported},
    {{MY, "HANDLER t OPEN", true}, policy::kUnsupported},
    {{MY, "DO SLEEP(1)", true}, policy::kUnsupported},
    {{MY, "DESCRIBE t", true}, policy::kUnsupported},
    {{MY, "DESC SELECT 1", true}, policy::kUnsupported},
    {{MY, "EXPLAIN t", true}, policy::kUnsupported},
    {{MY, "EXPLAIN FOR CONNECTION 5", true}, policy::kUnsupported},
    {{MY, "EXPLAIN FORMAT=JSON INTO @v SELECT 1", true}, policy::kUnsupported},
    {{MY, "RENAME TABLE a TO b", true}, policy::kUnsupported},
    {{MY, "CREATE DATABASE d", true}, policy::kUnsupported},
    {{MY, "CREATE PROCEDURE p() SELECT 1", true}, policy::kUnsupported},
    {{MY, "CREATE DEFINER = view@localhost PROCEDURE p() SELECT 1", true}, policy::kUnsupported},
    {{MY, "CREATE DEFINER = 'a'@'%' SQL SECURITY INVOKER TRIGGER tr", true}, policy::kUnsupported},
    {{MY, "CREATE USER u", true}, policy::kUnsupported},
    {{MY, "ALTER DATABASE d CHARACTER SET utf8mb4", true}, policy::kUnsupported},
    {{MY, "ALTER VIEW v AS SELECT 1", true}, policy::kUnsupported},
    {{MY, "GRANT ALL ON *.* TO u", true}, policy::kUnsupported},
    {{MY, "PREPARE s FROM 'SELECT 1'", true}, policy::kUnsupported},
    {{MY, "XA START 'x'", true}, policy::kUnsupported},
    {{MY, "ANALYZE SELECT 1", true}, policy::kUnsupported},
    {{MY, "LOAD DATA INFILE '/etc/passwd' INTO TABLE t", true}, policy::kUnsupported},
    {{MY, "(INSERT INTO t VALUES (1))", true}, policy::kUnsupported},
    // DROP: tables, views and indexes only, whatever the mode.
    {{PG, "DROP TABLE t", true}, "DROP TABLE t"},
    {{PG, "DROP VIEW IF EXISTS v; DROP INDEX CONCURRENTLY i", true},
     "DROP VIEW IF EXISTS v | DROP INDEX CONCURRENTLY i"},
    {{PG, "DROP TABLE t", false}, policy::kEnableWrites},
    {{PG, "DROP SCHEMA s", true}, policy::kDropObjects},
    {{PG, "DROP SCHEMA s", false}, policy::kDropObjects},
    {{PG, "DROP MATERIALIZED VIEW m", true}, policy::kDropObjects},
    {{PG, "DROP MATERIALIZED VIEW m", false}, policy::kDropObjects},
    {{PG, "DROP DATABASE d", true}, policy::kDropObjects},
    {{PG, "DROP ROLE r", true}, policy::kDropObjects},
    {{PG, "DROP OWNED BY r", true}, policy::kDropObjects},
    {{PG, "DROP SEQUENCE s", true}, policy::kDropObjects},
    {{PG, "DROP TYPE ty", true}, policy::kDropObjects},
    {{PG, "DROP FUNCTION f", true}, policy::kDropObjects},
    {{PG, "DROP EXTENSION e", true}, policy::kDropObjects},
    {{PG, "SELECT 1; DROP SCHEMA s; COMMIT", true}, policy::kDropObjects},
    {{MY, "DROP TEMPORARY TABLE IF EXISTS t; DROP VIEW v; DROP INDEX i ON t", true},
     "DROP TEMPORARY TABLE IF EXISTS t | DROP VIEW v | DROP INDEX i ON t"},
    {{MY, "DROP DATABASE d", true}, policy::kDropObjects},
    {{MY, "DROP SCHEMA d", false}, policy::kDropObjects},
    {{MY, "DROP USER u", true}, policy::kDropObjects},
    {{MY, "DROP PROCEDURE p", true}, policy::kDropObjects},
    {{MY, "DROP PREPARE s", true}, policy::kDropObjects},
    // Table DDL and DML on a writable source.
    {{PG, "CREATE TABLE t (a int); CREATE INDEX i ON t (a); ALTER TABLE t ADD b text", true},
     "CREATE TABLE t (a int) | CREATE INDEX i ON t USING btree (a) | ALTER TABLE t ADD COLUMN b text"},
    {{PG, "CREATE TABLE u AS SELECT 1 AS a; CREATE VIEW v AS SELECT 1; TRUNCATE t", true},
     "CREATE TABLE u AS SELECT 1 AS a | CREATE VIEW v AS SELECT 1 | TRUNCATE t"},
    {{PG, "CREATE MATERIALIZED VIEW m AS SELECT 1", true}, "CREATE MATERIALIZED VIEW m AS SELECT 1"},
    {{PG, "ALTER TABLE t RENAME TO u; ALTER TABLE u RENAME COLUMN a TO b", true},
     "ALTER TABLE t RENAME TO u | ALTER TABLE u RENAME COLUMN a TO b"},
    {{PG, "UPDATE t SET a = 1; DELETE FROM t WHERE a = 2", true}, "UPDATE t SET a = 1 | DELETE FROM t WHERE a = 2"},
    {{PG, "WITH x AS (DELETE FROM t RETURNING a) SELECT * FROM x", true},
     "WITH x AS (DELETE FROM t RETURNING a) SELECT * FROM x"},
    {{PG, "WITH x AS (DELETE FROM t RETURNING a) SELECT * FROM x", false}, policy::kEnableWrites},
    {{PG, "SELECT 1 INTO u", false}, policy::kEnableWrites},
    {{PG, "SELECT * FROM t FOR UPDATE", false}, policy::kEnableWrites},
    {{PG, "(SELECT 1 FOR UPDATE) UNION SELECT 2", false}, policy::kEnableWrites},
    {{PG, "SELECT 1 UNION (SELECT a FROM t FOR SHARE)", false}, policy::kEnableWrites},
    {{PG, "VALUES (1), (2) EXCEPT SELECT 1", false}, enclosed("VALUES (1), (2) EXCEPT SELECT 1")},
    {{PG, "WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT n FROM r", false},
     enclosed("WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT n FROM r")},
    {{PG, "INSERT INTO t VALUES (1)", false}, policy::kEnableWrites},
    {{MY, "INSERT INTO t VALUES (1)", false}, policy::kEnableWrites},
    {{MY, "REPLACE INTO t VALUES (1); INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a = 2", true},
     "REPLACE INTO t VALUES (1) | INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a = 2"},
    {{MY, "CREATE OR REPLACE ALGORITHM = MERGE DEFINER = 'a'@'%' SQL SECURITY INVOKER VIEW v AS SELECT 1", true},
     "CREATE OR REPLACE ALGORITHM = MERGE DEFINER = 'a'@'%' SQL SECURITY INVOKER VIEW v AS SELECT 1"},
    {{MY, "CREATE DEFINER = CURRENT_USER() VIEW v AS SELECT 1", true},
     "CREATE DEFINER = CURRENT_USER() VIEW v AS SELECT 1"},
    {{MY, "CREATE TEMPORARY TABLE t (a INT); CREATE UNIQUE INDEX i ON t (a); ALTER TABLE t ADD b INT", true},
     "CREATE TEMPORARY TABLE t (a INT) | CREATE UNIQUE INDEX i ON t (a) | ALTER TABLE t ADD b INT"},
    {{MY, "TRUNCATE TABLE t", true}, "TRUNCATE TABLE t"},
    {{MY, "WITH c AS (SELECT 1 AS a) UPDATE t SET a = 1", false}, policy::kEnableWrites},
    {{MY, "WITH c (a) AS (SELECT 1), d AS (SELECT 2) SELECT * FROM c, d", false},
     enclosed("WITH c (a) AS (SELECT 1), d AS (SELECT 2) SELECT * FROM c, d")},
    {{MY, "(SELECT 1) UNION (SELECT 2)", false}, enclosed("(SELECT 1) UNION (SELECT 2)")},
    {{MY, "SELECT * FROM t LOCK IN SHARE MODE", false}, policy::kEnableWrites},
    {{MY, "SELECT 1 INTO @x", false}, policy::kEnableWrites},
    {{MY, "SELECT * FROM t WHERE a IN (TABLE u)", false}, policy::kEnableWrites},
    {{MY, "TABLE t", false}, policy::kEnableWrites},
    {{MY, "SELECT `into`, 'TABLE', \"for update\" FROM t", false},
     enclosed("SELECT `into`, 'TABLE', \"for update\" FROM t")},
    // MySQL transactions hold only reads and row changes as written.
    {{MY, "INSERT INTO t VALUES (1); UPDATE t SET a = 2; DELETE FROM t; SELECT * FROM t", true, true},
     "INSERT INTO t VALUES (1) | UPDATE t SET a = 2 | DELETE FROM t | SELECT * FROM t"},
    {{MY, "REPLACE INTO t VALUES (1)", true, true}, "REPLACE INTO t VALUES (1)"},
    {{MY, "CREATE TABLE u (a INT)", true, true}, policy::kMysqlDdl},
    {{MY, "TRUNCATE t", true, true}, policy::kMysqlDdl},
    {{MY, "ALTER TABLE t ADD b INT", true, true}, policy::kMysqlDdl},
    {{MY, "DROP TABLE t", true, true}, policy::kMysqlDdl},
    {{MY, "SELECT * FROM t FOR UPDATE", true, true}, policy::kMysqlDdl},
    {{MY, "SELECT * FROM t FOR SHARE", true, true}, policy::kMysqlDdl},
    {{MY, "EXPLAIN INSERT INTO t VALUES (1)", true, true}, policy::kMysqlDdl},
    {{MY, "EXPLAIN SELECT 1", true, true}, "EXPLAIN SELECT 1"},
    {{MY, "BEGIN; INSERT INTO t VALUES (1); CREATE TABLE u (a INT)", true}, policy::kMysqlDdl},
    {{MY, "CREATE TABLE u (a INT); BEGIN; INSERT INTO u VALUES (1); COMMIT; DROP TABLE u", true},
     "CREATE TABLE u (a INT) | " + RW + " | INSERT INTO u VALUES (1) | COMMIT | DROP TABLE u"},
    {{PG, "CREATE TABLE u (a int)", true, true}, "CREATE TABLE u (a int)"},
    {{PG, "EXPLAIN ANALYZE DELETE FROM t", true}, "EXPLAIN (ANALYZE) DELETE FROM t"},
    // Paging, query plans and exports: exactly one read-only query.
    {{PG, "SELECT 1; SELECT 2", true, false, false, 200}, policy::kSingleReadonly},
    {{PG, "SELECT 1", true, false, false, 200}, enclosed("SELECT 1")},
    {{PG, "SELECT 1", true, true, false, 200}, "SELECT 1"},
    {{MY, "SELECT 1", true, true, false, 200}, "SELECT 1"},
    {{PG, "EXPLAIN ANALYZE SELECT 1", true, false, true}, enclosed("EXPLAIN (ANALYZE) SELECT 1")},
    {{PG, "EXPLAIN EXPLAIN SELECT 1", true, false, true},
     std::string(policy::kParseError) + "syntax error at or near \"EXPLAIN\""},
    {{PG, "EXPLAIN DELETE FROM t", true, false, true}, policy::kSingleReadonly},
    {{PG, "EXPLAIN SELECT * FROM t FOR UPDATE", true, false, true}, policy::kSingleReadonly},
    {{MY, "EXPLAIN FORMAT = JSON SELECT 1", true, false, true}, enclosed("EXPLAIN FORMAT = JSON SELECT 1")},
    {{MY, "EXPLAIN UPDATE t SET a = 1", true, false, true}, policy::kSingleReadonly},
    {{PG, "SELECT 1", true, true, true}, policy::kFinishTransaction},
    {{PG, "DELETE FROM t", true, true, true}, policy::kSingleReadonly},
    {{PG, "BEGIN", true, false, true}, policy::kSingleReadonly},
    {{PG, "SELECT 1", true, true, true, 0, true}, policy::kFinishTransaction},
    // A pending rollback admits exactly one plain ROLLBACK.
    {{PG, "SELECT 1", true, true, false, 0, true}, policy::kRollbackRequired},
    {{PG, "ROLLBACK; SELECT 1", true, true, false, 0, true}, policy::kRollbackRequired},
    {{PG, "ROLLBACK AND CHAIN", true, true, false, 0, true}, policy::kRollbackRequired},
    {{PG, "COMMIT", true, true, false, 0, true}, policy::kRollbackRequired},
    {{PG, "ROLLBACK", true, true, false, 0, true}, "ROLLBACK"},
    {{MY, "rollback work", false, true, false, 0, true}, "ROLLBACK"},
    // Blank and empty texts.
    {{PG, " \t\n", true}, policy::kEnterSql},
    {{PG, "", true}, policy::kEnterSql},
    {{MY, "\xe2\x80\x83", true}, policy::kEnterSql},
    {{PG, ";", true}, policy::kStatementCount},
    {{PG, "-- only a comment", true}, policy::kStatementCount},
    {{PG, "/* c */ ; ; -- d", true}, policy::kStatementCount},
    {{MY, ";", true}, policy::kStatementCount},
    {{MY, "# c\n;/* d */;-- e", true}, policy::kStatementCount},
    // Parse errors carry the parser's own text, before any other check.
    {{PG, "SELECT 1; SELEC", true, false, true},
     "This remote SQL syntax is not supported by the query parser: syntax error at or near \"SELEC\""},
    {{PG, "SELECT 'a", true}, std::string(policy::kParseError) + "unterminated quoted string at or near \"'a\""},
    {{MY, "SELECT /*!50000 1 */", true},
     std::string(policy::kParseError) + "executable comments are not supported at character 8"},
};

void expect_outcomes(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run.sql);
        EXPECT_EQ(outcome(c.run), c.expected);
    }
}

std::string outside(const char* function) { return policy::outside_call_refused(function); }

// Functions whose effects outlive the rollback: refused in read-only mode wherever the call
// stands, sent as written once writes are on. Columns as above.
const std::vector<Case> kOutsideCalls = {
    {{PG, "SELECT pg_advisory_lock(1)", false}, outside("pg_advisory_lock")},
    {{PG, "SELECT PG_Try_Advisory_Lock_Shared(1)", false}, outside("pg_try_advisory_lock_shared")},
    {{PG, "SELECT pg_catalog.pg_switch_wal()", false}, outside("pg_switch_wal")},
    {{PG, "SELECT \"public\".\"pg_file_write\"('f', 'x', false)", false}, outside("pg_file_write")},
    {{PG, "WITH x AS (SELECT pg_terminate_backend(1)) SELECT * FROM x", false}, outside("pg_terminate_backend")},
    {{PG, "SELECT 1 WHERE EXISTS (SELECT lo_export(1, '/tmp/f'))", false}, outside("lo_export")},
    {{PG, "VALUES (1), (pg_reload_conf()::int)", false}, outside("pg_reload_conf")},
    {{PG, "SELECT * FROM dblink_exec('dbname=x', 'DROP TABLE t') AS d", false}, outside("dblink_exec")},
    {{PG, "SELECT * FROM ROWS FROM (pg_create_physical_replication_slot('s')) AS r", false},
     outside("pg_create_physical_replication_slot")},
    {{PG, "SELECT 1 UNION SELECT count(*) FROM pg_stat_reset()", false}, outside("pg_stat_reset")},
    // The field notation "(x).f" is the call f(x) to the server, and "alias.f" the call f(alias)
    // over a FROM item without a column f; a query-text function selected so gets a row, not a
    // text to check. A real column of such a name is refused all the same; a name of one part
    // is never a call.
    {{PG, "SELECT (1::bigint).pg_advisory_lock", false}, outside("pg_advisory_lock")},
    {{PG, "SELECT g.pg_advisory_lock FROM generate_series(1, 1) g", false}, outside("pg_advisory_lock")},
    {{PG, "SELECT 1 FROM generate_series(2, 2) g WHERE g.pg_try_advisory_lock", false},
     outside("pg_try_advisory_lock")},
    {{PG, "SELECT count(*) FROM s.t GROUP BY s.t.pg_terminate_backend", false}, outside("pg_terminate_backend")},
    {{PG, "SELECT q.ts_stat FROM unnest(ARRAY['SELECT 1']) q", false}, outside("ts_stat")},
    {{PG, "SELECT jobs.pg_cancel_backend FROM jobs", false}, outside("pg_cancel_backend")},
    {{PG, "SELECT pg_advisory_lock, g.* FROM t AS g", false}, enclosed("SELECT pg_advisory_lock, g.* FROM t g")},
    {{PG, "SELECT g.pg_advisory_lock FROM generate_series(1, 1) g", true},
     "SELECT g.pg_advisory_lock FROM generate_series(1, 1) g"},
    // A query handed to a function as text is checked as a statement of its own; one that cannot
    // be read there is refused.
    {{PG, "SELECT query_to_xml('SELECT pg_advisory_lock(1)', true, true, '')", false}, outside("pg_advisory_lock")},
    {{PG, "SELECT * FROM ts_stat('SELECT to_tsvector(x) FROM t WHERE pg_reload_conf()')", false},
     outside("pg_reload_conf")},
    {{PG, "SELECT query_to_xml('SELECT 1', true, true, '')", false},
     enclosed("SELECT query_to_xml('SELECT 1', true, true, '')")},
    {{PG, "SELECT query_to_xml(q, true, true, '') FROM t", false}, outside("query_to_xml")},
    {{PG, "SELECT query_to_xml('SELEC', true, true, '')", false}, outside("query_to_xml")},
    // Every function that runs a text as SQL: by position, by parameter name, and only in the
    // form that takes SQL (ts_rewrite's three-argument form takes tsquery values).
    {{PG, "SELECT ts_rewrite('a'::tsquery, $$SELECT 'a'::tsquery, 'b'::tsquery FROM pg_advisory_lock(1)$$)", false},
     outside("pg_advisory_lock")},
    {{PG, "SELECT ts_rewrite('a'::tsquery, q) FROM t", false}, outside("ts_rewrite")},
    {{PG, "SELECT ts_rewrite('a & b', 'a', 'c')", false}, enclosed("SELECT ts_rewrite('a & b', 'a', 'c')")},
    {{PG, "SELECT query_to_xml(nulls => true, query => 'SELECT pg_reload_conf()', tableforest => true, targetns => '')",
      false},
     outside("pg_reload_conf")},
    {{PG, "SELECT query_to_xmlschema(query => q, nulls => true, tableforest => true, targetns => '') FROM t", false},
     outside("query_to_xmlschema")},
    {{PG, "SELECT * FROM ts_stat('SELECT v FROM t', 'a'), ts_stat('SELECT lo_unlink(1) FROM pg_switch_wal()')", false},
     outside("pg_switch_wal")},
    {{PG, "SELECT * FROM crosstab('SELECT 1, 2, 3', 'SELECT pg_terminate_backend(1)') AS c(a int, b int)", false},
     outside("pg_terminate_backend")},
    {{PG, "SELECT * FROM crosstab('SELECT 1, 2, 3', 2) AS c(a int, b int, d int)", false},
     enclosed("SELECT * FROM crosstab('SELECT 1, 2, 3', 2) c (a int, b int, d int)")},
    {{PG, "SELECT * FROM public.crosstab3('SELECT pg_advisory_lock(2)')", false}, outside("pg_advisory_lock")},
    {{PG, "SELECT * FROM connectby('t', 'k', 'p', '1', 0) AS c(k text, p text, l int)", false},
     outside("connectby")},
    {{PG, "SELECT * FROM xpath_table('k', 'd', 't', '/a', 'true') AS x(k int, a text)", false},
     outside("xpath_table")},
    // A text in a text: every level is checked.
    {{PG, "SELECT query_to_xml($a$SELECT ts_rewrite('a'::tsquery, $b$SELECT 'a'::tsquery, 'b'::tsquery FROM "
          "pg_advisory_lock(3)$b$)$a$, true, true, '')",
      false},
     outside("pg_advisory_lock")},
    // A run asked to be read-only, a page past the first, and a read-only transaction refuse too.
    {{PG, "EXPLAIN ANALYZE SELECT pg_logical_emit_message(true, 'p', 'm')", true, false, true},
     outside("pg_logical_emit_message")},
    {{PG, "SELECT pg_advisory_unlock_all()", true, false, false, 200}, outside("pg_advisory_unlock_all")},
    {{PG, "BEGIN; SELECT pg_create_restore_point('r')", false}, outside("pg_create_restore_point")},
    // A write is refused as a write first.
    {{PG, "INSERT INTO t SELECT pg_advisory_lock(1)", false}, policy::kEnableWrites},
    // Quoted names keep their case, so this is another function; transaction-level locks end
    // with the rollback, and names that only look alike are no calls.
    {{PG, "SELECT \"PG_SWITCH_WAL\"()", false}, enclosed("SELECT \"PG_SWITCH_WAL\"()")},
    {{PG, "SELECT pg_advisory_xact_lock(1)", false}, enclosed("SELECT pg_advisory_xact_lock(1)")},
    {{PG, "SELECT 'pg_reload_conf()' AS pg_stat_reset FROM pg_stat_statements", false},
     enclosed("SELECT 'pg_reload_conf()' AS pg_stat_reset FROM pg_stat_statements")},
    // With writes on they run like any other query.
    {{PG, "SELECT pg_advisory_lock(1)", true}, "SELECT pg_advisory_lock(1)"},
    {{PG, "BEGIN; SELECT pg_switch_wal(); COMMIT", true}, RW + " | SELECT pg_switch_wal() | COMMIT"},
    {{MY, "SELECT GET_LOCK('a', 0)", false}, outside("GET_LOCK")},
    {{MY, "SELECT `get_lock`('a', 0)", false}, outside("GET_LOCK")},
    {{MY, "SELECT release_lock /* c */ ('a')", false}, outside("RELEASE_LOCK")},
    {{MY, "SELECT * FROM (SELECT Release_All_Locks() AS n) AS x", false}, outside("RELEASE_ALL_LOCKS")},
    {{MY, "WITH c AS (SELECT 1 AS a) SELECT a FROM c WHERE GET_LOCK('a', 0)", false}, outside("GET_LOCK")},
    {{MY, "SELECT IS_USED_LOCK('a'), 'GET_LOCK(1)', `get_lock` FROM t", false},
     enclosed("SELECT IS_USED_LOCK('a'), 'GET_LOCK(1)', `get_lock` FROM t")},
    {{MY, "SELECT GET_LOCK('a', 0)", true}, "SELECT GET_LOCK('a', 0)"},
    // Under ANSI_QUOTES a double-quoted name is an identifier, so the server calls it; without,
    // a double-quoted token before a bracket is refused all the same. Columns: ..., offset,
    // rollback required, ANSI_QUOTES.
    {{MY, "SELECT \"GET_LOCK\"('a', 0)", false, false, false, 0, false, true}, outside("GET_LOCK")},
    {{MY, "SELECT \"release_lock\" /* c */ ('a')", false}, outside("RELEASE_LOCK")},
    {{MY, "SELECT \"GET_LOCK\" FROM t", false, false, false, 0, false, true},
     enclosed("SELECT \"GET_LOCK\" FROM t")},
    {{MY, "SELECT GET_LOCK('a', 0)", true, false, true}, outside("GET_LOCK")},
};

// The name in other letters, as an unquoted name may be written.
std::string letters(std::string_view name, int (*change)(int)) {
    std::string changed(name);
    for (char& c : changed) c = static_cast<char>(change(static_cast<unsigned char>(c)));
    return changed;
}

// Every entry of both lists, in the forms a call takes: bare and in another letter case, with its
// schema or quoted, in FROM or a condition, and (PostgreSQL) inside a query text handed to a
// function that runs it. Read-only mode refuses each by its listed name; with writes on none is.
TEST(RemotePolicy, EveryListedCallIsRefusedInReadOnlyModeInEachForm) {
    for (Dialect dialect : {PG, MY}) {
        const auto listed = remote::outside_transaction_functions(dialect);
        ASSERT_FALSE(listed.empty());
        for (std::string_view name : listed) {
            const std::string lower = letters(name, ::tolower), upper = letters(name, ::toupper);
            const std::vector<std::string> forms =
                dialect == PG ? std::vector<std::string>{
                                    "SELECT " + lower + "()",
                                    "SELECT " + upper + "(1, 'a')",
                                    "SELECT pg_catalog." + lower + "(1)",
                                    "SELECT * FROM " + lower + "('a') AS f",
                                    "SELECT 1 WHERE \"public\".\"" + lower + "\"() IS NULL",
                                    "SELECT query_to_xml('SELECT " + lower + "()', true, true, '')",
                                }
                              : std::vector<std::string>{
                                    "SELECT " + upper + "('a', 0)",
                                    "SELECT " + lower + "()",
                                    "SELECT `" + lower + "`('a')",
                                    "SELECT 1 FROM t WHERE " + lower + " /* c */ ('a', 0)",
                                };
            const std::string refused = policy::outside_call_refused(name);
            for (const std::string& sql : forms) {
                SCOPED_TRACE(sql);
                EXPECT_EQ(outcome({dialect, sql, false}), refused);
                EXPECT_NE(outcome({dialect, sql, true}), refused);
            }
        }
    }
}

// Every name listed when this test was written. A name dropped from the lists by mistake would
// let its calls through again, so each is still refused; names added since are covered above,
// which walks the lists themselves.
TEST(RemotePolicy, NoCallOnceRefusedIsLetThroughAgain) {
    const std::pair<Dialect, std::vector<std::string_view>> refused[] = {
        {PG,
         {
             "lo_import", "lo_export", "pg_file_write", "pg_file_rename", "pg_file_unlink", "pg_file_sync", "dblink",
             "dblink_exec", "dblink_connect", "dblink_connect_u", "dblink_disconnect", "dblink_open", "dblink_fetch",
             "dblink_close", "dblink_send_query", "dblink_get_result", "dblink_cancel_query", "pg_cancel_backend",
             "pg_terminate_backend", "pg_log_backend_memory_contexts", "pg_create_physical_replication_slot",
             "pg_create_logical_replication_slot", "pg_copy_physical_replication_slot",
             "pg_copy_logical_replication_slot", "pg_drop_replication_slot", "pg_replication_slot_advance",
             "pg_logical_slot_get_changes", "pg_logical_slot_get_binary_changes", "pg_replication_origin_create",
             "pg_replication_origin_drop", "pg_replication_origin_advance", "pg_replication_origin_session_setup",
             "pg_replication_origin_session_reset", "pg_replication_origin_xact_setup",
             "pg_replication_origin_xact_reset", "pg_switch_wal", "pg_switch_xlog", "pg_create_restore_point",
             "pg_logical_emit_message", "pg_backup_start", "pg_backup_stop", "pg_start_backup", "pg_stop_backup",
             "pg_wal_replay_pause", "pg_wal_replay_resume", "pg_xlog_replay_pause", "pg_xlog_replay_resume",
             "pg_promote", "pg_reload_conf", "pg_rotate_logfile", "pg_rotate_logfile_old", "pg_stat_reset",
             "pg_stat_reset_shared", "pg_stat_reset_single_table_counters", "pg_stat_reset_single_function_counters",
             "pg_stat_reset_slru", "pg_stat_reset_replication_slot", "pg_stat_reset_subscription_stats",
             "pg_stat_statements_reset", "pg_advisory_lock", "pg_advisory_lock_shared", "pg_try_advisory_lock",
             "pg_try_advisory_lock_shared", "pg_advisory_unlock", "pg_advisory_unlock_shared",
             "pg_advisory_unlock_all",
         }},
        {MY, {"GET_LOCK", "RELEASE_LOCK", "RELEASE_ALL_LOCKS"}},
    };
    for (const auto& [dialect, names] : refused) {
        for (std::string_view name : names)
            EXPECT_EQ(outcome({dialect, "SELECT " + std::string(name) + "()", false}), policy::outside_call_refused(name));
    }
}

TEST(RemotePolicy, CallsThatOutliveTheTransaction) {
    EXPECT_EQ(outside("pg_file_write"),
              "Read-only mode does not run pg_file_write(): it changes the server outside the transaction. Enable "
              "writes to run it.");
    expect_outcomes(kOutsideCalls);
}

std::string text_setting(const char* setting) { return policy::text_setting_refused(setting); }

// Settings that decide how the server reads a statement's text: set_config may not change them
// in read-only mode, and client_encoding never. Columns as above.
const std::vector<Case> kSettings = {
    {{PG, "SELECT set_config('standard_conforming_strings', 'off', true)", false},
     text_setting("standard_conforming_strings")},
    {{PG,
      "SELECT set_config('standard_conforming_strings','off',true), query_to_xml($q$select 'a\\' , ' , "
      "pg_advisory_lock(1018) --'$q$, true, true, '')",
      false},
     text_setting("standard_conforming_strings")},
    {{PG, "SELECT pg_catalog.set_config('Backslash_Quote', 'on', true)", false}, text_setting("backslash_quote")},
    {{PG, "SELECT query_to_xml('SELECT set_config(''standard_conforming_strings'', ''off'', true)', true, true, '')",
      false},
     text_setting("standard_conforming_strings")},
    {{PG, "SELECT set_config('standard_conforming_strings', 'off', true)", true, false, true},
     text_setting("standard_conforming_strings")},
    // Other settings, and these ones with writes on, change only what the rollback undoes or what
    // the next statement's check sees.
    {{PG, "SELECT set_config('search_path', 'public', true)", false},
     enclosed("SELECT set_config('search_path', 'public', true)")},
    {{PG, "SELECT set_config('standard_conforming_strings', 'on', false)", true},
     "SELECT set_config('standard_conforming_strings', 'on', false)"},
    {{PG, "SELECT set_config(NULL, 'x', true)", false}, enclosed("SELECT set_config(NULL, 'x', true)")},
    // client_encoding: refused in every mode and every spelling, and a setting not named as a
    // string could be it.
    {{PG, "SELECT set_config('client_encoding', 'LATIN1', false)", true}, policy::kClientEncoding},
    {{PG, "SELECT set_config('CLIENT_ENCODING', 'UTF8', true)", false}, policy::kClientEncoding},
    {{PG, "BEGIN; SELECT 1 FROM t WHERE set_config(E'client\\x5fencoding', 'SJIS', true) <> ''", true},
     policy::kClientEncoding},
    {{PG, "SELECT set_config(name, 'LATIN1', false) FROM pg_settings WHERE name LIKE 'client%'", true},
     policy::kClientEncoding},
    {{PG, "SELECT query_to_xml('SELECT set_config(''client_encoding'', ''LATIN1'', false)', true, true, '')", true},
     policy::kClientEncoding},
    {{PG, "SET client_encoding TO 'LATIN1'", true}, policy::kUnsupported},
    {{PG, "RESET client_encoding", true}, policy::kUnsupported},
    {{PG, "SET NAMES 'LATIN1'", true}, policy::kUnsupported},
};

TEST(RemotePolicy, SettingsThatChangeHowTextIsRead) {
    EXPECT_EQ(text_setting("backslash_quote"),
              "Read-only mode does not change backslash_quote: it changes how the server reads the statement's "
              "text. Enable writes to run it.");
    expect_outcomes(kSettings);
}

TEST(RemotePolicy, TableOfRuns) { expect_outcomes(kCases); }

std::string repeated(const std::string& statement, int times) {
    std::string sql;
    for (int i = 0; i < times; ++i) sql += statement;
    return sql;
}

TEST(RemotePolicy, StatementAndSizeLimits) {
    for (Dialect dialect : {PG, MY}) {
        auto fifty = policy::parse_batch({dialect, repeated("SELECT 1;", 50)});
        ASSERT_TRUE(fifty) << fifty.error();
        EXPECT_EQ(fifty->statements.size(), 50u);
        EXPECT_EQ(outcome({dialect, repeated("SELECT 1;", 51), true}), policy::kStatementCount);
        // The count comes before the parse: a batch far too long is refused whatever its later
        // text holds, while a short one still gets the parser's own complaint.
        EXPECT_EQ(outcome({dialect, repeated("SELECT 1;", 60) + "SELECT (", true}), policy::kStatementCount);
        EXPECT_EQ(outcome({dialect, repeated("SELECT 1;", 100'000), true}), policy::kStatementCount);
        EXPECT_TRUE(outcome({dialect, repeated("SELECT 1;", 49) + "SELECT 'a", true}).starts_with(policy::kParseError));

        // Exactly 1,000,000 bytes pass the size check; one more byte does not.
        std::string padded = "SELECT 1" + std::string(1'000'000 - 8, ' ');
        EXPECT_EQ(outcome({dialect, padded, true}), "SELECT 1");
        EXPECT_EQ(outcome({dialect, padded + " ", true}), policy::kEnterSql);
        // The size check comes before the parser sees the text.
        EXPECT_EQ(outcome({dialect, padded + "'", true}), policy::kEnterSql);
    }
}

TEST(RemotePolicy, TheRunnerRepeatsTheChecksWithTheRealFlag) {
    auto batch = policy::parse_batch({MY, "BEGIN; CREATE TABLE u (a INT); COMMIT"});
    ASSERT_TRUE(batch);
    // Before anything ran the walk refuses the DDL inside the simulated transaction...
    EXPECT_EQ(policy::plan_batch(*batch, {true, false, false}).error(), policy::kMysqlDdl);
    // ...and the runner does the same against the session's flag, statement by statement.
    const auto& statements = batch->statements;
    EXPECT_EQ(policy::decide(statements[1], MY, false, true).error(), policy::kMysqlDdl);
    EXPECT_TRUE(policy::decide(statements[1], MY, false, false));
    EXPECT_EQ(policy::decide(statements[2], MY, false, false).error(), policy::kNoTransaction);
    EXPECT_EQ(policy::decide(statements[0], MY, false, true).error(), policy::kAlreadyOpen);
    // The DROP object check is the walk's alone: the runner treats any DROP as ordinary.
    auto drop = policy::parse_batch({PG, "DROP SCHEMA s"});
    ASSERT_TRUE(drop);
    EXPECT_TRUE(policy::decide(drop->statements[0], PG, false, false));
    // An ordinary statement is enclosed only in read-only mode with no transaction open.
    auto select = policy::parse_batch({PG, "SELECT 1"});
    ASSERT_TRUE(select);
    EXPECT_TRUE(policy::decide(select->statements[0], PG, true, false)->enclosed);
    EXPECT_FALSE(policy::decide(select->statements[0], PG, true, true)->enclosed);
    EXPECT_FALSE(policy::decide(select->statements[0], PG, false, false)->enclosed);
}

TEST(RemotePolicy, RefusalsLeaveTheSessionAlone) {
    // The walk works on a copy of the flag: a refused batch changes nothing it was given.
    auto batch = policy::parse_batch({PG, "BEGIN; INSERT INTO t VALUES (1); SET x = 1"});
    ASSERT_TRUE(batch);
    policy::SessionFlags flags{true, false, false};
    EXPECT_EQ(policy::plan_batch(*batch, flags).error(), policy::kUnsupported);
    EXPECT_FALSE(flags.in_transaction);
}

// The runner's side of the policy as the session's owner drives it: each step is checked again
// against the real flag, the texts go out, and a success moves the flag. `fail_at` is the index
// of the statement the server refuses with `error`.
struct FakeSession {
    policy::SessionFlags flags;
    std::vector<std::string> sent;

    std::string run(Dialect dialect, const std::string& sql, std::size_t fail_at = SIZE_MAX,
                    const std::string& error = "") {
        auto batch = policy::parse_batch({dialect, sql});
        if (!batch) return batch.error();
        auto steps = policy::plan_batch(*batch, flags);
        if (!steps) return steps.error();
        bool readonly_mode = batch->readonly_mode(flags.writable);
        for (std::size_t i = 0; i < steps->size(); ++i) {
            const auto& statement = batch->statements[i];
            auto step = policy::decide(statement, dialect, readonly_mode, flags.in_transaction);
            std::string failure = step ? (i == fail_at ? error : "") : step.error();
            // A statement the server refuses was sent all the same, and so is an enclosing ROLLBACK.
            if (step) {
                auto texts = step->texts(statement);
                sent.insert(sent.end(), texts.begin(), texts.end());
            }
            if (!failure.empty()) {
                flags.rollback_required = flags.in_transaction;
                return policy::statement_failure(failure, flags.in_transaction);
            }
            flags.in_transaction = step->in_transaction_after(flags.in_transaction);
            if (step->action != policy::Step::Action::statement) flags.rollback_required = false;
        }
        return "ok";
    }
};

TEST(RemotePolicy, AFailureInsideATransactionRequiresRollback) {
    FakeSession session{{true, false, false}, {}};
    EXPECT_EQ(session.run(PG, "BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (1)", 2,
                          "ERROR: duplicate key value violates unique constraint \"t_pkey\""),
              "ERROR: duplicate key value violates unique constraint \"t_pkey\" Transaction: open; Rollback required "
              "after this error. No SQL was replayed.");
    EXPECT_EQ(session.sent, (std::vector<std::string>{RW, "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)"}));
    EXPECT_TRUE(session.flags.in_transaction);
    EXPECT_TRUE(session.flags.rollback_required);
    EXPECT_EQ(session.run(PG, "SELECT 1"), policy::kRollbackRequired);
    EXPECT_EQ(session.run(PG, "COMMIT"), policy::kRollbackRequired);
    EXPECT_EQ(session.run(PG, "ROLLBACK"), "ok");
    EXPECT_FALSE(session.flags.in_transaction);
    EXPECT_FALSE(session.flags.rollback_required);
    EXPECT_EQ(session.sent.back(), "ROLLBACK");

    // Outside a transaction the same failure leaves nothing to roll back.
    EXPECT_EQ(session.run(PG, "INSERT INTO t VALUES (1)", 0, "ERROR: boom"),
              "ERROR: boom Transaction: none. No SQL was replayed.");
    EXPECT_FALSE(session.flags.rollback_required);
    // In read-only mode the enclosing transaction is rolled back after a failed statement too.
    session.flags.writable = false;
    session.sent.clear();
    EXPECT_EQ(session.run(PG, "SELECT 1/0", 0, "ERROR: division by zero"),
              "ERROR: division by zero Transaction: none. No SQL was replayed.");
    EXPECT_EQ(session.sent, (std::vector<std::string>{RO, "SELECT 1 / 0", "ROLLBACK"}));
}

TEST(RemotePolicy, FailureSentencesStateTheTransaction) {
    EXPECT_EQ(policy::statement_failure("ERROR: boom", true),
              "ERROR: boom Transaction: open; Rollback required after this error. No SQL was replayed.");
    EXPECT_EQ(policy::statement_failure("ERROR: boom", false), "ERROR: boom Transaction: none. No SQL was replayed.");
    // A batch on a source whose connection is gone reads "Connection closed." twice.
    EXPECT_EQ(policy::connection_closed("Connection closed."),
              "Connection closed. Connection closed. Reconnect to continue. Earlier writes may have committed; verify "
              "their outcome before retrying. Transaction: none.");
    EXPECT_EQ(policy::connection_closed("Query cancelled. The server did not confirm the cancel."),
              "Query cancelled. The server did not confirm the cancel. Connection closed. Reconnect to continue. "
              "Earlier writes may have committed; verify their outcome before retrying. Transaction: none.");
}

}  // namespace
