#pragma once
// The statement policy of remote runs and the program's own transaction control. Pure code: the
// caller holds the session, supplies its flags and sends the texts a plan names. Every text a
// user reads here is final; the interface tracks the transaction state from them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/parsed_statement.hpp"

namespace remote::policy {

inline constexpr std::size_t kMaxSqlBytes = 1'000'000;
inline constexpr std::size_t kMaxStatements = 50;

inline constexpr const char* kEnterSql = "Enter SQL up to 1 MB.";
inline constexpr const char* kParseError = "This remote SQL syntax is not supported by the query parser: ";
inline constexpr const char* kStatementCount = "Run between 1 and 50 statements.";
inline constexpr const char* kSingleReadonly =
    "Paging, query plans, and exports require exactly one read-only statement.";
inline constexpr const char* kBusy = "This database is busy. Finish or cancel its query.";
inline constexpr const char* kFinishTransaction =
    "Finish the open transaction before explaining or exporting a remote query.";
inline constexpr const char* kRollbackRequired =
    "This transaction needs Rollback after the previous error. The server may already have rolled it back; do "
    "not continue or retry writes.";
inline constexpr const char* kUnsupported =
    "This remote statement is not supported. Use query/DML/table DDL and the app's Begin/Commit/Rollback "
    "controls; session settings, procedures, and server administration are excluded.";
inline constexpr const char* kDropObjects =
    "Remote DROP supports tables, views, and indexes only; server administration is excluded.";
inline constexpr const char* kAlreadyOpen = "A transaction is already open.";
inline constexpr const char* kNoTransaction = "No app transaction is open.";
inline constexpr const char* kEnableWrites = "Enable writes before running this statement.";
inline constexpr const char* kMysqlDdl = "MySQL DDL can commit implicitly. Finish the transaction before running DDL.";

inline constexpr const char* kClientEncoding =
    "Remote text is always sent and read as UTF-8, so client_encoding cannot be changed (set_config() must name "
    "its setting as a string).";

// A read-only run calling a function whose effects outlive the transaction (outside_calls.hpp).
std::string outside_call_refused(std::string_view function);
// A read-only run changing a setting that decides how the server reads text (outside_calls.hpp).
std::string text_setting_refused(std::string_view setting);

inline constexpr const char* kStartReadOnly = "START TRANSACTION READ ONLY";
inline constexpr const char* kStartReadWrite = "START TRANSACTION READ WRITE";
inline constexpr const char* kCommit = "COMMIT";
inline constexpr const char* kRollback = "ROLLBACK";

// What a run asks for, known before the session lock is tried.
struct Request {
    Dialect dialect = Dialect::postgres;
    std::string_view sql;
    std::uint64_t offset = 0;
    bool read_only = false;
    // MySQL only: the server's modes for this batch.
    MysqlModes mysql_modes{};
};

struct Batch {
    Dialect dialect = Dialect::postgres;
    std::vector<ParsedStatement> statements;
    std::uint64_t offset = 0;
    bool read_only = false;

    // Read-only mode: a read-only run, a page past the first, or a source without writes.
    bool readonly_mode(bool writable) const { return read_only || offset > 0 || !writable; }
};

// The checks that need no session, in order: text size, parse, statement count, and the one
// read-only query that paging and read-only runs allow. Fails with the user's message.
common::Result<Batch> parse_batch(const Request& request);

// The session flags the policy reads; the lock over them is the caller's.
struct SessionFlags {
    bool writable = false;
    bool in_transaction = false;
    bool rollback_required = false;
};

// One statement as it reaches the server.
struct Step {
    enum class Action { statement, begin, commit, rollback };
    Action action = Action::statement;
    // An ordinary statement run inside "START TRANSACTION READ ONLY" and "ROLLBACK".
    bool enclosed = false;
    // The program's own statement sent in place of a transaction statement.
    std::string_view command;

    // The texts sent for `statement` when each succeeds, in order.
    std::vector<std::string> texts(const ParsedStatement& statement) const;
    // The in-transaction flag after this step succeeded.
    bool in_transaction_after(bool in_transaction) const;
};

// The checks of one statement against an in-transaction flag (the DROP object check aside): the
// batch walk applies them with a simulated flag, the runner again with the real flag just before
// it sends the statement.
common::Result<Step> decide(const ParsedStatement& statement, Dialect dialect, bool readonly_mode, bool in_transaction);

// The checks that read the session, in order: a read-only run inside a transaction, the pending
// rollback, then every statement with the simulated in-transaction flag. The first refusal wins.
common::Result<std::vector<Step>> plan_batch(const Batch& batch, const SessionFlags& session);

// A statement failed and the connection survived: the statement's message, then the state.
std::string statement_failure(std::string_view message, bool in_transaction);

// The run was abandoned or the connection is gone; `reason` already carries any warnings.
std::string connection_closed(std::string_view reason);

}  // namespace remote::policy
