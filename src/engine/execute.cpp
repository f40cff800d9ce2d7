/*
 * Runs SQL text on a source's SQLite connection and collects bounded result sets. `execute_with`
 * first admits the run: the AI gate, the row grant, the connection lock, and either a separate
 * connection for read-only-flag runs or a ready main connection. It then installs a `Policed`
 * policy and stop check, and `run_checked` hands the text to `StatementLoop`, which compiles and
 * steps each statement in turn. One byte budget is shared by every statement of a run, so a costly
 * early statement shrinks what later ones may keep. Afterwards the revision may be bumped,
 * failures gain a transaction sentence, and AI runs recheck their grant before anything is
 * returned.
 */
#include "engine/execute.hpp"

#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "engine/cell.hpp"
#include "engine/connection.hpp"
#include "engine/grant.hpp"
#include "engine/policy.hpp"
#include "engine/statement.hpp"
#include "engine/workspace.hpp"

namespace engine {
namespace {

// Measured in bytes of the text, not in characters.
constexpr std::size_t kMaxSqlBytes = 1'000'000;
constexpr std::size_t kMaxStatements = 50;
constexpr int kMaxColumns = 200;
constexpr std::size_t kMaxRows = 200;
// The budget approximates the answer's JSON size: a fixed cost per run, per statement
// (plus its metadata) and per kept cell (plus the cell's JSON).
constexpr std::uint64_t kBudget = 2'097'152;
// The run cost is charged once, at construction of the loop, which leaves 2,096,128 of the budget
// for statement metadata and cells.
constexpr std::uint64_t kRunCost = 1024;
constexpr std::uint64_t kStatementCost = 512;
constexpr std::uint64_t kCellCost = 8;

constexpr const char* kAiBusy = "Another MCP query is running. Cancel it or wait for completion.";
constexpr const char* kRowsNotGranted =
    "Row access is not granted. Ask the user to enable result sharing for this source in Connect AI Apps.";
constexpr const char* kNotSqlite = "Import this file into SQLite before running SQL.";
constexpr const char* kBusy = "This database is busy. Cancel or wait for the current operation.";
constexpr const char* kTransactionOpen =
    "Finish the open transaction before an AI query can run. AI never commits or rolls it back.";
constexpr const char* kTooLong = "Write a query of at most 1 MB before running it.";
constexpr const char* kNoStatement = "Write a read-only query.";
constexpr const char* kNotSingle = "Paging and AI execution require exactly one read-only statement.";
constexpr const char* kTooManyStatements =
    "A script may contain at most 50 statements. Earlier statements may have run; review transaction state.";
constexpr const char* kOnlyReadOnly = "Only read-only statements are allowed here.";
constexpr const char* kTooManyColumns = "Select at most 200 columns for an interactive preview.";
constexpr const char* kMetadataTooLarge =
    "Result metadata exceeds the preview limit. Select fewer columns or run statements separately.";
constexpr const char* kRowsRevoked = "Row access was revoked. Results were discarded.";

// SQLite's interrupt message contains "interrupt", so cancellations and deadlines get an extra
// hint. A nonzero autocommit means no transaction is open on `db`.
std::string with_transaction_sentence(std::string text, sqlite3* db) {
    if (text.find("interrupt") != std::string::npos) text += " Query cancelled or time limit reached.";
    text += " Transaction: ";
    text += sqlite3_get_autocommit(db) ? "none" : "open; review and commit/rollback";
    text += '.';
    return text;
}

// `sqlite3_expanded_sql` returns memory that must go back through `sqlite3_free`. A null result,
// such as when memory runs out, yields an empty string.
std::string expanded_sql(sqlite3_stmt* statement) {
    char* expanded = sqlite3_expanded_sql(statement);
    if (!expanded) return {};
    std::string text = common::lossy_utf8(expanded);
    sqlite3_free(expanded);
    return text;
}

// One run's statement loop on a connection that already carries the policy and stop check.
class StatementLoop {
public:
    // `stop` is held by reference, so the check it names must outlive the loop; `run_checked`
    // passes the one owned by the enclosing `Policed`.
    StatementLoop(sqlite3* db, std::uint64_t offset, bool read_only_policed, const StopCheck& stop)
        : db_(db), offset_(offset), read_only_policed_(read_only_policed), stop_(stop) {}

    // Paging and read-only-flag runs take exactly one read-only statement; what is compiled
    // here is discarded, and the loop compiles the text again.
    common::Status check_single(std::string_view sql) {
        // A local view is advanced by `prepare_next`, which leaves the caller's `sql` untouched
        // for the later `run`.
        std::string_view rest = sql;
        auto first = prepare_next(db_, rest);
        if (!first) return std::unexpected(std::move(first.error()));
        // Text that compiles to no statement, such as comments only, is refused here.
        if (!*first) return common::fail(kNoStatement);
        if (!sqlite3_stmt_readonly(first->get())) return common::fail(kNotSingle);
        auto second = prepare_next(db_, rest);
        if (!second) return std::unexpected(std::move(second.error()));
        // Any second statement refuses the text, even a read-only one; for example "SELECT 1;
        // SELECT 2" fails.
        if (*second) return common::fail(kNotSingle);
        return {};
    }

    // Returns one result set per statement, in text order. The first failure discards the sets
    // gathered so far, though the effects of statements that already ran stay in place.
    common::Result<std::vector<records::ResultSet>> run(std::string_view sql) {
        std::vector<records::ResultSet> sets;
        std::string_view rest = sql;
        for (;;) {
            // An interrupt that arrives between statements is dropped by SQLite when the next
            // one starts, so a cancelled script is stopped here as well.
            if (stop_.reached()) return common::fail(sqlite3_errstr(SQLITE_INTERRUPT));
            auto next = prepare_next(db_, rest);
            if (!next) return std::unexpected(std::move(next.error()));
            // The end of the text returns what was gathered. Text made only of comments gives an
            // empty vector when no single check ran.
            if (!*next) return sets;
            // This check comes after the 51st statement has been compiled, so the 50 before it
            // have already run. That is why the message warns about transaction state.
            if (sets.size() == kMaxStatements) return common::fail(kTooManyStatements);
            auto set = run_statement(next->get());
            if (!set) return std::unexpected(std::move(set.error()));
            sets.push_back(std::move(*set));
        }
    }

private:
    common::Result<records::ResultSet> run_statement(sqlite3_stmt* statement) {
        records::ResultSet set;
        set.readonly = sqlite3_stmt_readonly(statement) != 0;
        // Refusal happens before any step, so a write statement under the read-only policy never
        // executes.
        if (read_only_policed_ && !set.readonly) return common::fail(kOnlyReadOnly);

        set.sql = expanded_sql(statement);
        const int columns = sqlite3_column_count(statement);
        // The limit is checked before any names are read or any budget is charged.
        if (columns > kMaxColumns) return common::fail(kTooManyColumns);
        set.columns.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            const char* name = sqlite3_column_name(statement, i);
            set.columns.push_back(name ? common::lossy_utf8(name) : std::string());
        }
        // Metadata is charged before any row is read. Reaching the limit exactly also fails here,
        // because the test is `>=`.
        budget_ += kStatementCost + metadata_length(set);
        if (budget_ >= kBudget) return common::fail(kMetadataTooLarge);

        const sqlite3_int64 before = sqlite3_total_changes64(db_);
        // Nothing binds parameters, so a statement that needs any is refused before it is stepped.
        // Its metadata has already been charged by then.
        if (const int needed = sqlite3_bind_parameter_count(statement))
            return common::fail(parameter_count_error(needed));
        // Statements without result columns, such as DDL or a plain INSERT, are simply stepped to
        // completion.
        auto stepped = columns == 0 ? step_to_end(statement) : read_rows(statement, columns, set);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        // The difference in the connection-wide change counter around this statement's steps gives
        // its affected-row count.
        set.affected = static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
        return set;
    }

    // Builds the JSON array of column names followed by the written SQL in the reusable scratch
    // buffer, and returns its byte length as the metadata cost.
    std::uint64_t metadata_length(const records::ResultSet& set) {
        scratch_.clear();
        scratch_.push_back('[');
        for (std::size_t i = 0; i < set.columns.size(); ++i) {
            if (i) scratch_.push_back(',');
            common::json::string(scratch_, set.columns[i]);
        }
        scratch_.push_back(']');
        common::json::string(scratch_, set.sql);
        return scratch_.size();
    }

    // Any rows produced are stepped past and dropped; only an error code other than DONE fails.
    common::Status step_to_end(sqlite3_stmt* statement) {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return common::fail(sqlite_error(db_));
        return {};
    }

    common::Status read_rows(sqlite3_stmt* statement, int columns, records::ResultSet& set) {
        // Rows before the offset are stepped and dropped without charging the budget. If the
        // result ends inside them, the set is empty and not marked truncated; for example, offset
        // 200 on a 150-row result.
        for (std::uint64_t skipped = 0; skipped < offset_; ++skipped) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) return {};
            if (rc != SQLITE_ROW) return common::fail(sqlite_error(db_));
        }
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) return {};
            if (rc != SQLITE_ROW) return common::fail(sqlite_error(db_));
            // The size test comes first, so the 201st row is stepped but never converted.
            // `truncated` therefore means at least one more row existed, or the budget stopped the
            // reading.
            if (set.rows.size() == kMaxRows || budget_ >= kBudget || !keep_row(statement, columns, set)) {
                set.truncated = true;
                break;
            }
        }
        // Read-only statements are left unfinished; the others run to their end, so that all of
        // their effects (INSERT ... RETURNING) take place.
        if (set.readonly) return {};
        return step_to_end(statement);
    }

    // Converts the current row and keeps it whole, or drops it whole once a cell takes the
    // budget past its limit. The cells measured up to that one stay counted, so the spent budget
    // also refuses every later statement of the run.
    bool keep_row(sqlite3_stmt* statement, int columns, records::ResultSet& set) {
        // The row is built apart from the set, so a dropped row leaves no partial cells behind.
        std::vector<records::Cell> row;
        row.reserve(static_cast<std::size_t>(columns));
        std::uint64_t cost = 0;
        bool cut = false;
        for (int i = 0; i < columns; ++i) {
            // `cut` is passed to `read_cell` for every cell and, once it is set, marks the set as
            // having shortened cells.
            records::Cell cell = read_cell(statement, i, cut);
            scratch_.clear();
            write_json(scratch_, cell);
            cost += kCellCost + scratch_.size();
            // This test is strict, so a row that lands exactly on the limit is kept. The next row
            // is then refused by the `>=` test in `read_rows`.
            if (budget_ + cost > kBudget) {
                // The partial cost is charged even though the row is dropped, so the budget counts
                // as spent for the rest of the run.
                budget_ += cost;
                return false;
            }
            row.push_back(std::move(cell));
        }
        budget_ += cost;
        if (cut) set.truncated_cells = true;
        set.rows.push_back(std::move(row));
        return true;
    }

    sqlite3* db_;
    std::uint64_t offset_;
    bool read_only_policed_;
    const StopCheck& stop_;
    // Shared by every statement in the run and never reset between them.
    std::uint64_t budget_ = kRunCost;
    // Reused for every metadata and cell measurement, to avoid a fresh allocation per cell.
    std::string scratch_;
};

// Everything from the text checks on, under the run's policy and stop check; the failures
// here are the ones that carry the transaction sentence.
common::Result<std::vector<records::ResultSet>> run_checked(sqlite3* db, std::string_view sql, std::uint64_t offset,
                                                   bool single, bool read_only_policed, const StopCheck& stop) {
    // Text over 1,000,000 bytes, or text that is blank after trimming, is refused before anything
    // compiles.
    if (sql.size() > kMaxSqlBytes || common::trim(sql).empty()) return common::fail(kTooLong);
    StatementLoop loop(db, offset, read_only_policed, stop);
    // Single runs compile the text twice: once for the check and once in `run`.
    if (single) {
        if (auto checked = loop.check_single(sql); !checked) return std::unexpected(std::move(checked.error()));
    }
    return loop.run(sql);
}

}  // namespace

// Admits a run, executes it, and wraps the sets with elapsed time, transaction state and revision.
// Refusals before the `Policed` block return without the transaction sentence.
common::Result<records::QueryResult> execute_with(Workspace& workspace, std::string_view id, std::string_view sql,
                                         std::uint64_t offset, bool read_only, bool ai, const RunLimits& limits) {
    // Admission: these refusals are answered plainly. The gate is held until the run returns.
    const auto gate = ai ? workspace.ai_gate().try_lock() : std::nullopt;
    if (ai && !gate) return common::fail(kAiBusy);
    auto found = workspace.source(id);
    if (!found) return std::unexpected(std::move(found.error()));
    Source& source = **found;
    if (ai) {
        if (auto granted = require_grant(source, &AiGrant::rows, kRowsNotGranted); !granted)
            return std::unexpected(std::move(granted.error()));
    }
    if (!source.sqlite) return common::fail(kNotSqlite);
    // Elapsed time includes acquiring the lock and opening any separate connection.
    const auto started = std::chrono::steady_clock::now();
    // The main connection stays locked for the whole run, even when the statements run on the
    // separate connection, so nothing else can use it meanwhile.
    auto main = source.sqlite->connection.try_lock();
    if (!main) return common::fail(kBusy);
    // Read-only-flag runs get a connection of their own, which is closed when the run returns.
    Connection separate;
    if (read_only) {
        // A read-only-flag run is refused while the main connection holds an open transaction.
        if (!(*main)->autocommit()) return common::fail(kTransactionOpen);
        auto opened = open_connection(source.path, false);
        if (!opened) return std::unexpected(std::move(opened.error()));
        separate = std::move(*opened);
    } else if (auto ready = ready_to_read(**main, source.path); !ready) {
        return std::unexpected(std::move(ready.error()));
    }
    // Everything below runs on this connection. The separate one closes when `separate` is
    // destroyed at return.
    sqlite3* db = read_only ? separate.get() : (*main)->get();

    // AI runs use the workspace-wide cancel flag; other runs use the source's own flag. Clearing
    // it keeps an earlier cancellation from stopping this run.
    std::atomic<bool>& cancel = ai ? workspace.ai_cancel() : source.cancel;
    cancel.store(false, std::memory_order_release);
    StopCheck stop{&cancel, std::nullopt};
    // Only read-only-flag runs get a deadline; other runs stop only on cancellation.
    if (read_only) stop.deadline = std::chrono::steady_clock::now() + limits.read_only_time;
    // The read-only policy applies to read-only-flag runs, to paged runs with a nonzero offset,
    // and to sources not marked writable.
    const bool read_only_policed = read_only || offset != 0 || !source.sqlite->writable.load();

    common::Result<std::vector<records::ResultSet>> sets;
    sqlite3_int64 changes_before;
    {
        // The policy, authorizer and progress handler are removed at the end of this block, before
        // the results are inspected.
        Policed policed(db, read_only_policed ? Policy::ReadOnly : Policy::Write, stop);
        changes_before = sqlite3_total_changes64(db);
        // Paged and read-only-flag runs must be exactly one read-only statement.
        sets = run_checked(db, sql, offset, read_only || offset != 0, read_only_policed, policed.stop());
    }

    // Write-policed runs may have changed anything, even when they failed.
    if (!read_only_policed || sqlite3_total_changes64(db) != changes_before) source.revision.fetch_add(1);
    // The transaction state is read from the connection that ran the statements.
    if (!sets) return common::fail(with_transaction_sentence(std::move(sets.error()), db));
    if (ai) {
        // The grant is checked again after the run, so a grant revoked during it discards the
        // results.
        if (auto granted = require_grant(source, &AiGrant::rows, kRowsRevoked); !granted)
            return std::unexpected(std::move(granted.error()));
    }

    records::QueryResult result;
    result.sets = std::move(*sets);
    result.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // Transaction state always comes from the main connection, even when a separate one ran the
    // query.
    result.autocommit = (*main)->autocommit();
    result.revision = source.revision.load();
    return result;
}

// Uses the default limits, so read-only-flag runs get 10 seconds.
common::Result<records::QueryResult> Workspace::execute(std::string_view id, std::string_view sql, std::uint64_t offset,
                                               bool read_only, bool ai) {
    return execute_with(*this, id, sql, offset, read_only, ai, RunLimits{});
}

}  // namespace engine
