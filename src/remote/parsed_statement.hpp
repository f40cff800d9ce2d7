#pragma once
// One statement of a remote batch as either dialect's parser sees it, so that the statement
// policy is written once for PostgreSQL and MySQL.
#include <cstddef>
#include <string>
#include <string_view>

namespace remote {

enum class Dialect { postgres, mysql };

// The server's SQL modes that decide how a text splits into tokens: NO_BACKSLASH_ESCAPES, which
// the server reports after every statement, and ANSI_QUOTES, read when the session opens (a
// session cannot change it, as SET is refused).
struct MysqlModes {
    bool no_backslash_escapes = false;
    bool ansi_quotes = false;
};

enum class StatementKind {
    query,   // SELECT, VALUES, WITH ..., set operations
    insert,  // also MySQL's REPLACE and ON DUPLICATE KEY forms
    update,
    remove,  // DELETE
    truncate,
    create_table,  // also CREATE TABLE ... AS
    create_view,   // also CREATE MATERIALIZED VIEW
    create_index,
    alter_table,
    explain,  // EXPLAIN of a statement (never a table-level EXPLAIN)
    drop,
    begin,   // BEGIN, BEGIN WORK, START TRANSACTION
    commit,  // COMMIT, END
    rollback,
    other,  // every statement the policy refuses as unsupported
};

enum class DropObject { none, table, view, index, other };

struct ParsedStatement {
    StatementKind kind = StatementKind::other;
    // The kind once EXPLAIN is peeled off, at any depth; equal to `kind` for anything else.
    StatementKind peeled = StatementKind::other;
    // The peeled statement is a query that the read-only test accepts.
    bool readonly = false;
    DropObject dropped = DropObject::none;
    // A transaction start with an isolation level, access mode, modifier or a statement block.
    bool transaction_modes = false;
    // COMMIT or ROLLBACK with AND CHAIN (or another session-changing modifier).
    bool chain = false;
    // ROLLBACK TO SAVEPOINT.
    bool to_savepoint = false;
    // A call the statement makes to a function whose effects outlive the transaction, by its
    // listed name (see outside_calls.hpp); empty when it makes none.
    std::string_view outside_call;
    // A setting that changes how the server reads text (see outside_calls.hpp) which the
    // statement changes through set_config, by its listed name; empty when it changes none.
    std::string_view text_setting;
    // The statement changes client_encoding, or calls set_config on a setting it does not name
    // as a constant: refused with writes enabled too.
    bool encoding_change = false;
    // The statement printed back by the parser: the text sent to the server.
    std::string text;
};

// The parse error of a statement whose printed text would not read back as the same statement.
std::string unprintable_statement(std::size_t number);

}  // namespace remote
