// The dialect-free half of a batch run: the policy's checks against the real flags, the
// enclosing read-only transaction, the revision, and the per-statement and batch limits.
#include "remote/runner.hpp"

#include <poll.h>

#include <algorithm>
#include <variant>

namespace remote {
namespace {

constexpr std::size_t kMaxColumns = 200;
constexpr std::size_t kMaxRows = 200;
constexpr std::size_t kCellBytes = 32768;
constexpr std::uint64_t kBudget = 2'097'152;

// Cuts a value back to the last whole UTF-8 character at or below the cell limit.
bool cut_cell(std::string& value) {
    if (value.size() <= kCellBytes) return false;
    std::size_t end = kCellBytes;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    value.resize(end);
    return true;
}

// Calls the half of the session's engine: both halves overload each name on the connection type.
template <class Visit>
auto on_connection(Session& session, Visit visit) {
    return std::visit([&](auto& conn) { return visit(conn.get()); }, *session.connection);
}

std::optional<RunError> command(Session& session, const char* sql, const Watch& watch) {
    return on_connection(session, [&](auto* conn) {
        using my::command, pg::command;
        return command(conn, sql, watch);
    });
}

Run<std::uint64_t> collect(Session& session, const ParsedStatement& statement, records::ResultSet& set,
                           std::uint64_t offset, ExportWriter* writer, const Watch& watch) {
    if (auto* pg = std::get_if<PgConnection>(&*session.connection)) {
        // COPY takes a query but no EXPLAIN, whose plan lines come as ordinary rows.
        return pg::collect(pg->get(), set, offset, writer, statement.kind == StatementKind::query, watch);
    }
    return my::collect(std::get<MyConnection>(*session.connection).get(), set, offset, writer, watch);
}

// Why the session's PostgreSQL server would read or answer a statement otherwise than the program
// expects, if it would: backslashes in plain strings read as escapes, unlike the parser, or text
// in an encoding other than UTF-8.
std::optional<std::string> misread_reason(Session& session) {
    auto* pg = std::get_if<PgConnection>(&*session.connection);
    if (!pg) return std::nullopt;
    if (!pg::standard_strings(pg->get())) return kStandardStringsOff;
    if (!pg::utf8_client(pg->get())) return kClientEncodingChanged;
    return std::nullopt;
}

bool encoding_changed(Session& session) {
    auto* pg = session.connection ? std::get_if<PgConnection>(&*session.connection) : nullptr;
    return pg && !pg::utf8_client(pg->get());
}

// One statement with the real flags; the set and its rows seen, or why it failed.
Run<std::pair<records::ResultSet, std::uint64_t>> run_one(Session& session, const policy::Batch& batch,
                                                         const ParsedStatement& statement, ExportWriter* writer,
                                                         const Watch& watch) {
    bool readonly_query = statement.peeled == StatementKind::query && statement.readonly;
    if (!session.connection) return run_failure(kConnectionClosed);
    bool readonly_mode = batch.readonly_mode(session.writable);
    auto step = policy::decide(statement, batch.dialect, readonly_mode, session.in_transaction);
    if (!step) return run_failure(step.error());

    records::ResultSet set;
    set.sql = statement.text;
    if (step->action != policy::Step::Action::statement) {
        if (auto failed = command(session, std::string(step->command).c_str(), watch)) return std::unexpected(*failed);
        session.in_transaction = step->in_transaction_after(session.in_transaction);
        if (!session.in_transaction) session.rollback_required = false;
        return std::pair{std::move(set), std::uint64_t{0}};
    }
    set.readonly = readonly_query;
    // An earlier statement of the batch may have changed how the server reads and answers.
    if (auto reason = misread_reason(session)) return run_failure(*reason);
    if (step->enclosed) {
        if (auto failed = command(session, policy::kStartReadOnly, watch)) return std::unexpected(*failed);
    }
    auto seen = collect(session, statement, set, batch.offset, writer, watch);
    if (!step->enclosed || (!seen && seen.error().fatal)) {
        if (!seen) return std::unexpected(seen.error());
        return std::pair{std::move(set), *seen};
    }
    // The enclosing transaction is closed whatever the statement gave; a failed close wins.
    if (auto failed = command(session, policy::kRollback, watch)) return std::unexpected(*failed);
    if (!seen) return std::unexpected(seen.error());
    return std::pair{std::move(set), *seen};
}

}  // namespace

std::optional<RunError> Watch::check() const {
    if (cancel_->load(std::memory_order_acquire)) return RunError{kCancelled, true};
    if (Clock::now() >= deadline_) return RunError{kTimeLimit, true};
    return std::nullopt;
}

std::optional<RunError> Watch::wait(int fd, short events) const {
    for (;;) {
        if (auto stop = check()) return stop;
        auto slice = std::min<Deadline>(deadline_, Clock::now() + slice_);
        if (wait_socket(fd, events, slice) != Ready::Timeout) return std::nullopt;
    }
}

Collector::Collector(records::ResultSet& set, std::uint64_t offset, ExportWriter* writer)
    : set_(set), offset_(offset), writer_(writer), budget_(records::to_json(set).size()) {}

common::Status Collector::start() {
    if (!writer_ && set_.columns.size() > kMaxColumns) return common::fail(kTooManyColumns);
    if (writer_) return writer_->start(set_.columns);
    return {};
}

bool Collector::wants_row() const {
    return writer_ || (seen_ >= offset_ && set_.rows.size() < kMaxRows && !set_.truncated);
}

void Collector::skip() {
    // Rows before the offset belong to earlier pages; any later one is left out of this page.
    if (seen_++ >= offset_) set_.truncated = true;
}

common::Status Collector::add(std::vector<records::Cell>& cells) {
    std::uint64_t index = seen_++;
    if (writer_) return writer_->row(set_.columns, cells, index);
    for (auto& cell : cells) {
        if (cut_cell(cell.value)) set_.truncated_cells = true;
    }
    budget_ += records::to_json(cells).size();
    if (budget_ <= kBudget) {
        set_.rows.push_back(std::move(cells));
    } else if (!set_.rows.empty()) {
        set_.truncated = true;
    } else {
        return common::fail(kRowTooWide);
    }
    return {};
}

common::Status Collector::finish() {
    // A query's count is the rows it returned, not rows it changed.
    if (set_.readonly) set_.affected = 0;
    if (writer_) return writer_->finish();
    return {};
}

Run<BatchRun> run_statements(Session& session, const policy::Batch& batch, ExportWriter* writer,
                             const Watch& watch) {
    BatchRun run;
    std::uint64_t total = 0;
    for (const ParsedStatement& statement : batch.statements) {
        bool readonly_mode = batch.readonly_mode(session.writable);
        auto done = run_one(session, batch, statement, writer, watch);
        if (!done) return std::unexpected(done.error());
        // A change no check could see (the settings view's update rule calls set_config) had the
        // statement's own rows arrive in another encoding: they are not handed on.
        if (encoding_changed(session)) return run_failure(kClientEncodingChanged);
        auto& [set, seen] = *done;
        if (!(set.readonly && readonly_mode)) ++session.revision;
        total += records::to_json(set).size();
        if (total > kBudget) return run_failure(kScriptTooLarge);
        run.rows_streamed += seen;
        run.sets.push_back(std::move(set));
    }
    return run;
}

std::optional<std::string> misread_refusal(Session& session, const std::vector<policy::Step>& plan) {
    if (!session.connection) return std::nullopt;
    bool sends_text = std::ranges::any_of(plan, [](const policy::Step& step) {
        return step.action == policy::Step::Action::statement;
    });
    if (!sends_text) return std::nullopt;
    return misread_reason(session);
}

bool no_backslash_escapes(Session& session) {
    if (!session.connection) return false;
    auto* mysql = std::get_if<MyConnection>(&*session.connection);
    return mysql && my::no_backslash_escapes(mysql->get());
}

bool connection_healthy(Session& session, Deadline deadline) {
    if (!session.connection) return false;
    return on_connection(session, [&](auto* conn) {
        using my::healthy, pg::healthy;
        return healthy(conn, deadline);
    });
}

}  // namespace remote
