// Both dialects of the remote SQL parser: splitting, printing back, and what must not get through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/mysql_lexer.hpp"
#include "remote/mysql_parser.hpp"
#include "remote/pg_parser.hpp"

namespace {

using remote::StatementKind;

// The printed statements joined by " | ", or "error: " and the parser's text.
std::string printed(const common::Result<std::vector<remote::ParsedStatement>>& parsed) {
    // A failed parse yields no statements at all, so the whole batch collapses into one error
    // string that the tests compare exactly.
    if (!parsed) return "error: " + parsed.error();
    std::string out;
    for (const auto& statement : *parsed) {
        // The separator goes before every statement but the first, so one statement prints with no
        // separator and an empty statement list prints as an empty string.
        out += out.empty() ? "" : " | ";
        out += statement.text;
    }
    return out;
}

// Both helpers flatten a parse result to one string, so each expectation below compares a single
// line.
std::string pg(const std::string& sql) { return printed(remote::parse_postgres(sql)); }
// When no modes are given, an empty modes value is passed. The table below passes the backslash
// mode first and the ANSI quotes mode second.
std::string my(const std::string& sql, remote::MysqlModes modes = {}) {
    return printed(remote::parse_mysql(sql, modes));
}

TEST(PostgresParser, RefusesWhatTheDeparserCannotPrintBack) {
    // Statements are numbered from 1 across the whole batch, and any one refusal fails the batch.
    const std::string first = "error: statement 1 cannot be printed back without changing it";
    // Printed as plain UNIQUE, which lets duplicate NULLs in.
    EXPECT_EQ(pg("CREATE TABLE t (a int UNIQUE NULLS NOT DISTINCT)"), first);
    EXPECT_EQ(pg("ALTER TABLE t ADD CONSTRAINT c UNIQUE NULLS NOT DISTINCT (a)"), first);
    // Printed as "OF tSKIP LOCKED" and "OF tNOWAIT".
    EXPECT_EQ(pg("SELECT * FROM t FOR UPDATE OF t SKIP LOCKED"), first);
    EXPECT_EQ(pg("SELECT * FROM t FOR SHARE OF t NOWAIT"), first);
    // The first statement prints correctly, yet the batch is still refused, and the message points
    // at the second statement.
    EXPECT_EQ(pg("SELECT 1;\nSELECT * FROM t FOR SHARE OF t NOWAIT"),
              "error: statement 2 cannot be printed back without changing it");
    // Printed as "ARRAY[1, 2][1]", which does not parse.
    EXPECT_EQ(pg("SELECT (ARRAY[1, 2])[1]"), first);
    // Without the lock list the same clauses print correctly.
    EXPECT_EQ(pg("SELECT * FROM t FOR UPDATE SKIP LOCKED"), "SELECT * FROM t FOR UPDATE SKIP LOCKED");
    // Plain UNIQUE with no NULLS clause prints unchanged, so only the NULLS NOT DISTINCT form is
    // refused.
    EXPECT_EQ(pg("CREATE TABLE t (a int UNIQUE)"), "CREATE TABLE t (a int UNIQUE)");
}

TEST(PostgresParser, SplitsAndPrintsEachStatementAlone) {
    // Semicolons inside a quoted or dollar-quoted text do not split. Comments and empty statements
    // disappear, keywords come back upper case, runs of spaces shrink to one, and the
    // dollar-quoted text is printed as an ordinary quoted literal.
    EXPECT_EQ(pg("select 1 -- one\n;\n/* two */ SELECT  'a;b' ; select $$x;y$$"),
              "SELECT 1 | SELECT 'a;b' | SELECT 'x;y'");
    // A backslash-escaped quote comes back as a doubled quote, so the printed text holds no
    // backslash escapes.
    EXPECT_EQ(pg("SELECT E'it\\'s', 'x''y'"), "SELECT 'it''s', 'x''y'");
    // The explicit length of 23 keeps the embedded NUL: "SELECT 1;" is 9 bytes, the NUL is 1, and
    // " DROP TABLE t" is 13. The whole text is refused rather than cut at the NUL, so the DROP is
    // never returned.
    EXPECT_EQ(pg(std::string("SELECT 1;\0 DROP TABLE t", 23)), "error: NUL characters are not supported");
    // A bare SELECT is valid and prints back as it is. A misspelled keyword gets a syntax error
    // that names the offending token.
    EXPECT_EQ(pg("SELECT"), "SELECT");
    EXPECT_EQ(pg("SELEC 1"), "error: syntax error at or near \"SELEC\"");
}

// This builds the long inputs for the depth tests. A count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The library prints trees recursively: without the guards a few thousand chained terms would
// overflow the stack and end the process.
TEST(PostgresParser, BoundsHowDeeplyATextNests) {
    // The error, or the start of the printed text.
    auto head = [](const std::string& sql) {
        std::string out = pg(sql);
        // Twelve characters are enough to show whether the printer wrapped a chain in parentheses,
        // without comparing texts that run to hundreds of kilobytes.
        return out.starts_with("error: ") ? out : out.substr(0, 12);
    };
    const std::string deep = "error: the text nests or chains expressions too deeply";
    // 4900 chained additions still print, and the left-nested tree shows as opening parentheses.
    // 5100 additions trip the guard, so the limit lies between those two counts.
    EXPECT_EQ(head("SELECT 1" + repeated("+1", 4900)), "SELECT (((((");
    EXPECT_EQ(head("SELECT 1" + repeated("+1", 5100)), deep);
    // A count far past the limit gets the same message, not a crash.
    EXPECT_EQ(head("SELECT 1" + repeated("+1", 400000)), deep);
    // Chained UNIONs count as nesting too, and 20000 of them are refused.
    EXPECT_EQ(head("SELECT 1" + repeated(" UNION SELECT 1", 20000)), deep);
    // Set operations chain across the commas of their select lists.
    EXPECT_EQ(head("SELECT a, b FROM t" + repeated(" UNION SELECT a, b FROM t", 3000)), "((((((((((((");
    // Four times as many of the same UNIONs are refused.
    EXPECT_EQ(head("SELECT a, b FROM t" + repeated(" UNION SELECT a, b FROM t", 12000)), deep);
    // 12000 explicit nested parentheses around one literal are refused in the same way.
    EXPECT_EQ(head("SELECT " + repeated("(", 12000) + "1" + repeated(")", 12000)), deep);
    // Flat texts pass whatever their size; quoted brackets and commas are not structure.
    EXPECT_EQ(head("INSERT INTO t VALUES (0, 'a')" + repeated(", (-1, 'a,(b')", 20000)), "INSERT INTO ");
    // The literal prints whole. The 8 characters of "SELECT '", the 20000 brackets and the closing
    // quote add up to 20009.
    EXPECT_EQ(pg("SELECT '" + repeated("(", 20000) + "'").size(), 20009u);
    // A long middle statement that stays under the limit does not disturb splitting: the output
    // still starts with the first statement and a separator.
    EXPECT_EQ(head("SELECT 1; SELECT 1" + repeated("+1", 4000) + "; SELECT 2"), "SELECT 1 | S");
}

TEST(PostgresParser, ClassifiesFromTheTree) {
    // kind is the statement's own class. peeled is the class of what an EXPLAIN wraps, and in
    // every row that is not an EXPLAIN the two are equal.
    struct Row {
        const char* sql;
        StatementKind kind;
        StatementKind peeled;
        bool readonly;
    };
    // Read-only status is judged from the whole tree. SELECT INTO, a row lock, or a modifying WITH
    // entry that the outer query never reads each make a query writable. An EXPLAIN takes the
    // verdict of the statement it wraps, even with ANALYZE. Only plain tables count as
    // create_table or alter_table; foreign tables, and views being altered or refreshed, fall to
    // other.
    const std::vector<Row> rows = {
        {"SELECT 1", StatementKind::query, StatementKind::query, true},
        {"TABLE t", StatementKind::query, StatementKind::query, true},
        {"SELECT 1 INTO u", StatementKind::query, StatementKind::query, false},
        {"SELECT * FROM t FOR NO KEY UPDATE", StatementKind::query, StatementKind::query, false},
        {"WITH a AS (SELECT 1), b AS (UPDATE t SET x = 1 RETURNING x) SELECT * FROM a", StatementKind::query,
         StatementKind::query, false},
        {"WITH a AS (INSERT INTO t VALUES (1) RETURNING x) INSERT INTO u SELECT * FROM a", StatementKind::insert,
         StatementKind::insert, false},
        {"EXPLAIN (ANALYZE, BUFFERS) WITH a AS (SELECT 1) SELECT * FROM a", StatementKind::explain,
         StatementKind::query, true},
        {"EXPLAIN CREATE TABLE u AS SELECT 1", StatementKind::explain, StatementKind::create_table, false},
        {"CREATE TABLE u AS SELECT 1", StatementKind::create_table, StatementKind::create_table, false},
        {"CREATE UNLOGGED TABLE u (a int)", StatementKind::create_table, StatementKind::create_table, false},
        {"CREATE MATERIALIZED VIEW m AS SELECT 1", StatementKind::create_view, StatementKind::create_view, false},
        {"CREATE OR REPLACE VIEW v AS SELECT 1", StatementKind::create_view, StatementKind::create_view, false},
        {"CREATE UNIQUE INDEX i ON t (a)", StatementKind::create_index, StatementKind::create_index, false},
        {"ALTER TABLE t SET SCHEMA s", StatementKind::alter_table, StatementKind::alter_table, false},
        {"ALTER TABLE t RENAME CONSTRAINT c TO d", StatementKind::alter_table, StatementKind::alter_table, false},
        {"ALTER VIEW v RENAME COLUMN a TO b", StatementKind::other, StatementKind::other, false},
        {"ALTER MATERIALIZED VIEW m RENAME TO n", StatementKind::other, StatementKind::other, false},
        {"ALTER FOREIGN TABLE f ADD COLUMN c int", StatementKind::other, StatementKind::other, false},
        {"CREATE FOREIGN TABLE f (a int) SERVER s", StatementKind::other, StatementKind::other, false},
        {"REFRESH MATERIALIZED VIEW m", StatementKind::other, StatementKind::other, false},
        {"END", StatementKind::commit, StatementKind::commit, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sql);
        auto parsed = remote::parse_postgres(row.sql);
        // ASSERT leaves the test at the first row that fails to parse, and SCOPED_TRACE names that
        // row's text in the failure output.
        ASSERT_TRUE(parsed) << parsed.error();
        ASSERT_EQ(parsed->size(), 1u);
        EXPECT_EQ((*parsed)[0].kind, row.kind);
        EXPECT_EQ((*parsed)[0].peeled, row.peeled);
        EXPECT_EQ((*parsed)[0].readonly, row.readonly);
    }
}

// The adversarial MySQL table: each text with the mode, then the statements as printed or the error.
TEST(MySqlLexer, AdversarialTexts) {
    // ansi_quotes defaults to false and comes last, so most rows give three fields and only the
    // ANSI rows add a fourth.
    struct Row {
        std::string sql;
        bool no_backslash_escapes;
        std::string expected;
        bool ansi_quotes = false;
    };
    // Positions count from 1 and count characters, not bytes. In the row with a two-byte letter
    // before the unterminated quote, the quote is byte 12 but character 11. A NUL is refused even
    // inside a comment. "--" followed by ";" is not a comment, so it prints as two minus signs
    // with a space between them. A removed comment between two minus signs also leaves a space, so
    // they never fuse into "--". With backslash escapes on, "\'" keeps the rest of the text inside
    // one literal. With NO_BACKSLASH_ESCAPES the literal ends there, DROP becomes a statement of
    // its own, and the trailing "-- '" is a comment.
    const std::vector<Row> rows = {
        // Executable comments run on the server, so they are never comments here.
        {"SELECT /*! 1 */ 2", false, "error: executable comments are not supported at character 8"},
        {"SELECT /*!50000 1 */ 2", false, "error: executable comments are not supported at character 8"},
        {"SELECT 1; /*M!100000 DROP TABLE t */", false, "error: executable comments are not supported at character 11"},
        {"SELECT 1 /*M*/, '/*!' AS x", false, "SELECT 1 , '/*!' AS x"},
        {"SELECT /*+ MAX_EXECUTION_TIME(1) */ 1", false, "SELECT 1"},
        // "--" starts a comment only before white space, a control character or the end.
        {"SELECT 1 --x", false, "SELECT 1 - -x"},
        {"SELECT 1 -- x; DROP TABLE t\n, 2", false, "SELECT 1 , 2"},
        {"SELECT 1 --\tx\n", false, "SELECT 1"},
        {"SELECT 1--", false, "SELECT 1"},
        {"SELECT 1--;SELECT 2", false, "SELECT 1- - | SELECT 2"},
        {"SELECT 1-/**/-1", false, "SELECT 1- -1"},
        {"SELECT 1--/**/1", false, "SELECT 1- - 1"},
        {"SELECT 1 #; DROP TABLE t\n", false, "SELECT 1"},
        // Backslashes: the server's mode decides where a text ends.
        {"SELECT 'a\\'; DROP TABLE t; -- '", false, "SELECT 'a\\'; DROP TABLE t; -- '"},
        {"SELECT 'a\\'; DROP TABLE t; -- '", true, "SELECT 'a\\' | DROP TABLE t"},
        {"SELECT 'a\\\\'; SELECT 2", false, "SELECT 'a\\\\' | SELECT 2"},
        {"SELECT 'a\\'", false, "error: unterminated quoted text at character 8"},
        {"SELECT 'a\\'", true, "SELECT 'a\\'"},
        // A double-quoted token is a text or, under ANSI_QUOTES, an identifier that keeps its backslash.
        {"SELECT \"a\\\"; DROP TABLE t; \"", false,
         "error: a double-quoted token holding a backslash is not supported at character 8"},
        {"SELECT \"a\\\\\"", true, "error: a double-quoted token holding a backslash is not supported at character 8"},
        {"SELECT \"say \"\"hi\"\"\", 'it''s', `a``b;`", false, "SELECT \"say \"\"hi\"\"\", 'it''s', `a``b;`"},
        {"SELECT \"a\\\"; DROP TABLE t; \"", false,
         "error: a double-quoted token holding a backslash is not supported at character 8", true},
        {"SELECT \"a\"\"b;\" FROM \"t\" ; SELECT 2", false, "SELECT \"a\"\"b;\" FROM \"t\" | SELECT 2", true},
        // Literals are kept byte for byte; only the space between tokens changes.
        {"SELECT\tX'0F',\n0x0F ,  B'01', 0b01, _utf8mb4'x', _binary 'y', N'z', @v, @'q', @@session.sql_mode",
         false, "SELECT X'0F', 0x0F , B'01', 0b01, _utf8mb4'x', _binary 'y', N'z', @v, @'q', @@session.sql_mode"},
        {"SELECT 'two  spaces\n'  , `col  name`", false, "SELECT 'two  spaces\n' , `col  name`"},
        {"SELECT caf\xc3\xa9 FROM t\xc3\xa9", false, "SELECT caf\xc3\xa9 FROM t\xc3\xa9"},
        {"SELECT 1 /* ; */ ; SELECT '; '", false, "SELECT 1 | SELECT '; '"},
        {"SELECT 1;;\n;SELECT 2;", false, "SELECT 1 | SELECT 2"},
        // Unterminated units and NUL bytes.
        {"SELECT `a", false, "error: unterminated quoted identifier at character 8"},
        {"SELECT \xc3\xa9, 'a", false, "error: unterminated quoted text at character 11"},
        {"SELECT 1 /* a", false, "error: unterminated comment at character 10"},
        {std::string("SELECT 1\0", 9), false, "error: NUL characters are not supported at character 9"},
        {std::string("SELECT 1 -- \0\n", 14), false, "error: NUL characters are not supported at character 13"},
        {std::string("SELECT '\0'", 10), true, "error: NUL characters are not supported at character 9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sql);
        // Each row runs with its own modes, given in order as the backslash mode and then ANSI
        // quotes.
        EXPECT_EQ(my(row.sql, {row.no_backslash_escapes, row.ansi_quotes}), row.expected);
    }
}

TEST(MySqlLexer, MarksTheSpaceBeforeEachToken) {
    // The five tokens are a, b, c, the bracket and `d`. The empty comment between a and b counts
    // as space before b.
    auto tokens = remote::lex_mysql("a/**/b c(`d`", {});
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->size(), 5u);
    EXPECT_FALSE((*tokens)[0].spaced);
    EXPECT_TRUE((*tokens)[1].spaced);
    EXPECT_EQ((*tokens)[3].kind, remote::TokenKind::punct);
    // `d` follows the bracket directly, so it is not spaced, and backquotes make it an identifier.
    EXPECT_FALSE((*tokens)[4].spaced);
    EXPECT_EQ((*tokens)[4].kind, remote::TokenKind::identifier);
}

// A double-quoted token is a text, or under ANSI_QUOTES an identifier; single quotes always make a text.
TEST(MySqlLexer, AnsiQuotesMakeDoubleQuotesAnIdentifier) {
    for (bool ansi_quotes : {false, true}) {
        // The same bytes lex to four tokens in both modes: the quoted name, the bracket, the
        // single-quoted text and the closing bracket. Only the first token's kind depends on the
        // mode.
        auto tokens = remote::lex_mysql("\"GET_LOCK\"('a')", {.ansi_quotes = ansi_quotes});
        ASSERT_TRUE(tokens);
        ASSERT_EQ(tokens->size(), 4u);
        EXPECT_EQ((*tokens)[0].kind, ansi_quotes ? remote::TokenKind::identifier : remote::TokenKind::text);
        EXPECT_EQ((*tokens)[2].kind, remote::TokenKind::text);
    }
}

// Printing is a fixed point: the printed batch parses to the same statements and prints the same.
TEST(SqlParsers, PrintParsePrintIsStable) {
    // Each text is printed once. The printed statements are rejoined with ";\n" and parsed and
    // printed again, and the second output must equal the first, so a printer that dropped or
    // altered anything shows up as a difference.
    const std::vector<std::string> postgres = {
        "select a, b::text, 'x''y', E'\\n', $q$a$q$ from s.t as x join u using (id) where a in (1, 2) and b like "
        "'%z' order by 1 desc nulls last limit 5 offset 2",
        "insert into t (a, b) values (1, default), (2, null) on conflict (a) do update set b = excluded.b "
        "returning *",
        "update t set a = a + 1 from u where t.id = u.id returning t.a",
        "delete from t where exists (select 1 from u where u.id = t.id)",
        "with recursive r(n) as (select 1 union all select n + 1 from r where n < 5) select sum(n) over "
        "(partition by n % 2) from r",
        "create table if not exists t (id bigint generated always as identity primary key, a numeric(10, 2) not "
        "null default 0 check (a >= 0), b text references u (id) on delete cascade, c timestamptz[])",
        "create index concurrently if not exists i on t using gin (to_tsvector('simple', b)) where a > 0",
        "alter table t add constraint c unique (a), alter column b set not null, drop column if exists c",
        "create view v (x) as select a from t with check option",
        "explain (analyze, format json) select count(*) from t group by rollup (a, b) having count(*) > 1",
        "select case when a then 1 else 2 end, coalesce(x, y), row(1, 2), interval '1 day', "
        "cast('1' as int), x is distinct from y, jsonb_build_object('k', 1) -> 'k'",
        "values (1, 'a'), (2, 'b') union select 3, 'c' intersect select 4, 'd'",
        "truncate t, u restart identity cascade",
        "select * from t for update; select * from t for share skip locked",
        "begin; start transaction; commit; end; rollback; abort",
        "drop table if exists t, u cascade; drop view v; drop index i",
    };
    for (const std::string& sql : postgres) {
        SCOPED_TRACE(sql);
        std::string once = pg(sql);
        // This check also guarantees that the second parse below succeeds, so dereferencing its
        // result is valid.
        ASSERT_FALSE(once.starts_with("error: ")) << once;
        auto parsed = remote::parse_postgres(sql);
        std::string batch;
        // Each printed statement gets back its terminator, so the second pass must split into the
        // same number of statements.
        for (const auto& statement : *parsed) batch += statement.text + ";\n";
        EXPECT_EQ(pg(batch), once);
    }
    // The "-- c" and "# trailing" comments vanish on the first print, so the second pass sees
    // none. None of these texts holds a backslash, so each must parse in either backslash mode.
    const std::vector<std::string> mysql = {
        "select a, `b c`, 'x''y', \"q\", X'0f' from db.t as x join u using (id) where a in (1, 2) -- c\n"
        "and b like '%z' order by 1 desc limit 2, 5",
        "insert into t (a) values (1), (2) on duplicate key update a = values(a)",
        "replace t set a = 1; update low_priority t set a = a + 1 where id = 3",
        "with recursive r (n) as (select 1 union all select n + 1 from r where n < 5) select sum(n) from r",
        "create table if not exists t (id bigint unsigned not null auto_increment primary key, a decimal(10,2) "
        "default '0.00' comment 'money', key (a)) engine=InnoDB default charset=utf8mb4",
        "explain format=json select * from t where a = @x # trailing\n",
        "select 1 --x\n; select 1-/**/-1; select 1--/**/1",
        "select json_extract(j, '$.a') ->> '$.b', a <=> b, a := 1, ~a, !a, a || b, a && b from t",
        "begin work; start transaction; commit; rollback work and no chain",
    };
    for (bool no_backslash_escapes : {false, true}) {
        for (const std::string& sql : mysql) {
            SCOPED_TRACE(sql);
            // Only the backslash mode is set here; ANSI quotes are left at the empty value's
            // setting.
            std::string once = my(sql, {no_backslash_escapes});
            ASSERT_FALSE(once.starts_with("error: ")) << once;
            auto parsed = remote::parse_mysql(sql, {no_backslash_escapes});
            std::string batch;
            for (const auto& statement : *parsed) batch += statement.text + ";\n";
            EXPECT_EQ(my(batch, {no_backslash_escapes}), once);
        }
    }
}

}  // namespace
