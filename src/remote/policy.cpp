/*
 * Applies the remote statement policy in two passes. parse_batch runs the checks that need no
 * session and parses the SQL. plan_batch walks the statements with a simulated in-transaction
 * flag, calling decide for each and advancing the flag with Step::in_transaction_after, so a batch
 * is refused whole before anything is sent. Each Step names the texts that reach the server, and
 * the string builders compose the messages the user reads.
 */
#include "remote/policy.hpp"

#include "common/unicode.hpp"
#include "remote/mysql_lexer.hpp"
#include "remote/mysql_parser.hpp"
#include "remote/pg_parser.hpp"

namespace remote::policy {
namespace {

// Goes by the peeled kind together with the parser's readonly flag; a statement counts as a read
// only when both agree.
bool readonly_query(const ParsedStatement& statement) {
    return statement.peeled == StatementKind::query && statement.readonly;
}

// A rollback with neither the chain flag nor a savepoint target.
bool plain_rollback(const ParsedStatement& statement) {
    return statement.kind == StatementKind::rollback && !statement.chain && !statement.to_savepoint;
}

bool drops_other(const ParsedStatement& statement) {
    return statement.kind == StatementKind::drop && statement.dropped != DropObject::table &&
           statement.dropped != DropObject::view && statement.dropped != DropObject::index;
}

// MySQL commits an open transaction implicitly before DDL, so inside one only plain reads and row
// changes as written may run.
bool mysql_transaction_safe(const ParsedStatement& statement) {
    return readonly_query(statement) || statement.kind == StatementKind::insert ||
           statement.kind == StatementKind::update || statement.kind == StatementKind::remove;
}

bool too_many_statements(const Request& request) {
    // A failed count yields no value, and then nothing is refused here; the full parse decides and
    // the count is checked again after it.
    auto count = request.dialect == Dialect::mysql ? count_mysql(request.sql, request.mysql_modes)
                                                   : count_postgres(request.sql);
    return count && *count > kMaxStatements;
}

}  // namespace

common::Result<Batch> parse_batch(const Request& request) {
    // Text over 1,000,000 bytes and text that is only whitespace get the same prompt.
    if (request.sql.size() > kMaxSqlBytes || common::trim(request.sql).empty()) return common::fail(kEnterSql);
    // Parsing builds and prints a tree per statement; counting first keeps a batch of thousands
    // from costing seconds and hundreds of megabytes only to be refused.
    if (too_many_statements(request)) return common::fail(kStatementCount);
    auto statements = request.dialect == Dialect::mysql ? parse_mysql(request.sql, request.mysql_modes)
                                                        : parse_postgres(request.sql);
    if (!statements) return common::fail(kParseError + statements.error());
    // Repeated after parsing because the early count may have produced nothing, and a parse can
    // also return no statements.
    if (statements->empty() || statements->size() > kMaxStatements) return common::fail(kStatementCount);
    // Paging and read-only runs take exactly one read-only query: with offset 100, SELECT 1;
    // SELECT 2 is refused even though both statements only read.
    if ((request.read_only || request.offset > 0) &&
        (statements->size() != 1 || !readonly_query(statements->front()))) {
        return common::fail(kSingleReadonly);
    }
    return Batch{request.dialect, std::move(*statements), request.offset, request.read_only};
}

std::vector<std::string> Step::texts(const ParsedStatement& statement) const {
    if (action != Action::statement) return {std::string(command)};
    // An enclosed statement becomes three texts, so the closing ROLLBACK discards anything it did.
    if (enclosed) return {kStartReadOnly, statement.text, kRollback};
    return {statement.text};
}

bool Step::in_transaction_after(bool in_transaction) const {
    switch (action) {
        case Action::begin: return true;
        case Action::commit:
        case Action::rollback: return false;
        case Action::statement: break;
    }
    return in_transaction;
}

common::Result<Step> decide(const ParsedStatement& statement, Dialect dialect, bool readonly_mode,
                            bool in_transaction) {
    switch (statement.kind) {
        case StatementKind::other: return common::fail(kUnsupported);
        case StatementKind::begin:
            // A BEGIN carrying its own modes is refused; the program starts the transaction
            // itself, read-only when the run is in read-only mode.
            if (statement.transaction_modes) return common::fail(kUnsupported);
            if (in_transaction) return common::fail(kAlreadyOpen);
            return Step{Step::Action::begin, false, readonly_mode ? kStartReadOnly : kStartReadWrite};
        case StatementKind::commit:
            if (statement.chain) return common::fail(kUnsupported);
            if (!in_transaction) return common::fail(kNoTransaction);
            return Step{Step::Action::commit, false, kCommit};
        case StatementKind::rollback:
            if (!plain_rollback(statement)) return common::fail(kUnsupported);
            if (!in_transaction) return common::fail(kNoTransaction);
            return Step{Step::Action::rollback, false, kRollback};
        default: break;
    }
    // Checked in every mode, so a client_encoding change is refused even with writes enabled.
    if (statement.encoding_change) return common::fail(kClientEncoding);
    if (readonly_mode && !readonly_query(statement)) return common::fail(kEnableWrites);
    if (readonly_mode && !statement.outside_call.empty()) {
        return common::fail(outside_call_refused(statement.outside_call));
    }
    if (readonly_mode && !statement.text_setting.empty()) {
        return common::fail(text_setting_refused(statement.text_setting));
    }
    if (dialect == Dialect::mysql && in_transaction && !mysql_transaction_safe(statement)) {
        return common::fail(kMysqlDdl);
    }
    // Enclosed only when read-only mode has no open transaction to run in; inside an open
    // transaction the statement is sent as it stands.
    return Step{Step::Action::statement, readonly_mode && !in_transaction, {}};
}

common::Result<std::vector<Step>> plan_batch(const Batch& batch, const SessionFlags& session) {
    if (batch.read_only && session.in_transaction) return common::fail(kFinishTransaction);
    // While a rollback is pending, only a batch of exactly one plain ROLLBACK passes.
    if (session.rollback_required && (batch.statements.size() != 1 || !plain_rollback(batch.statements.front()))) {
        return common::fail(kRollbackRequired);
    }
    bool readonly_mode = batch.readonly_mode(session.writable);
    bool in_transaction = session.in_transaction;
    std::vector<Step> steps;
    steps.reserve(batch.statements.size());
    for (const ParsedStatement& statement : batch.statements) {
        if (statement.kind == StatementKind::other) return common::fail(kUnsupported);
        // Checked before decide, so an unsupported DROP gets its own message rather than a
        // transaction or read-only one.
        if (drops_other(statement)) return common::fail(kDropObjects);
        auto step = decide(statement, batch.dialect, readonly_mode, in_transaction);
        if (!step) return common::fail(step.error());
        // For BEGIN; INSERT ...; COMMIT with nothing open the flag goes false, true, true, false;
        // a second BEGIN in the batch would meet true and fail, and the first refusal discards
        // every step planned so far.
        in_transaction = step->in_transaction_after(in_transaction);
        steps.push_back(*step);
    }
    return steps;
}

std::string outside_call_refused(std::string_view function) {
    return "Read-only mode does not run " + std::string(function) +
           "(): it changes the server outside the transaction. Enable writes to run it.";
}

std::string text_setting_refused(std::string_view setting) {
    return "Read-only mode does not change " + std::string(setting) +
           ": it changes how the server reads the statement's text. Enable writes to run it.";
}

std::string statement_failure(std::string_view message, bool in_transaction) {
    // For message x inside a transaction this reads: x Transaction: open; Rollback required after
    // this error. No SQL was replayed.
    return std::string(message) +
           " Transaction: " + (in_transaction ? "open; Rollback required after this error" : "none") +
           ". No SQL was replayed.";
}

std::string connection_closed(std::string_view reason) {
    // The state is always reported as none, whatever the session held.
    return std::string(reason) +
           " Connection closed. Reconnect to continue. Earlier writes may have committed; verify their outcome "
           "before retrying. Transaction: none.";
}

}  // namespace remote::policy
