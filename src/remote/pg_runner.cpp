// PostgreSQL's half of a batch run: the extended protocol on the unnamed statement (prepare,
// describe, execute) with results read one row at a time, so a large result is never held.
#include <libpq-fe.h>
#include <poll.h>

#include <memory>

#include "remote/pg_text.hpp"
#include "remote/runner.hpp"
#include "remote/values.hpp"

namespace remote::pg {
namespace {

std::optional<RunError> flush(PGconn* conn, const Watch& watch) {
    for (int flushed; (flushed = PQflush(conn)) != 0;) {
        if (flushed < 0) return RunError{pg_error_text(conn), false};
        if (auto stop = watch.wait(PQsocket(conn), POLLIN | POLLOUT)) return stop;
        if (!PQconsumeInput(conn)) return RunError{pg_error_text(conn), false};
    }
    return std::nullopt;
}

// The next result of the command in flight; null once it is complete. A stream that never
// makes the client wait is still stopped between rows.
Run<PgResult> next_result(PGconn* conn, const Watch& watch) {
    if (auto stop = watch.check()) return std::unexpected(*stop);
    while (PQisBusy(conn)) {
        if (auto stop = watch.wait(PQsocket(conn), POLLIN)) return std::unexpected(*stop);
        if (!PQconsumeInput(conn)) return run_failure(pg_error_text(conn));
    }
    return PgResult(PQgetResult(conn));
}

bool failed(const PGresult* r) {
    auto status = PQresultStatus(r);
    return status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR || status == PGRES_FATAL_ERROR;
}

// Reads a command's results to the end; the first error is kept, the rest still drained so the
// connection can take the next command.
Run<PgResult> finish(PGconn* conn, const Watch& watch) {
    if (auto stop = flush(conn, watch)) return std::unexpected(*stop);
    PgResult last;
    std::optional<std::string> error;
    for (;;) {
        auto r = next_result(conn, watch);
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        if (failed(r->get()) && !error) error = pg_chomp(PQresultErrorMessage(r->get()));
        last = std::move(*r);
    }
    if (error) return run_failure(*error);
    if (!last) return run_failure(pg_error_text(conn));
    return last;
}

std::uint64_t affected(const PGresult* r) {
    const char* count = PQcmdTuples(const_cast<PGresult*>(r));
    return count && *count ? std::stoull(count) : 0;
}

}  // namespace

std::optional<RunError> command(PGconn* conn, const char* sql, const Watch& watch) {
    if (!PQsendQuery(conn, sql)) return RunError{pg_error_text(conn), false};
    auto done = finish(conn, watch);
    if (!done) return done.error();
    return std::nullopt;
}

Run<std::uint64_t> collect(PGconn* conn, engine::ResultSet& set, std::uint64_t offset, ExportWriter* writer,
                           const Watch& watch) {
    // The server parses and plans the statement and names its columns; nothing runs yet.
    if (!PQsendPrepare(conn, "", set.sql.c_str(), 0, nullptr)) return run_failure(pg_error_text(conn));
    if (auto prepared = finish(conn, watch); !prepared) return std::unexpected(prepared.error());
    if (!PQsendDescribePrepared(conn, "")) return run_failure(pg_error_text(conn));
    auto described = finish(conn, watch);
    if (!described) return std::unexpected(described.error());
    const std::vector<PgColumn> columns = pg_columns(described->get());
    for (const PgColumn& column : columns) set.columns.push_back(common::lossy_utf8(column.name));

    Collector collector(set, offset, writer);
    if (auto ok = collector.start(); !ok) return run_failure(ok.error());

    if (!PQsendQueryPrepared(conn, "", 0, nullptr, nullptr, nullptr, 0)) return run_failure(pg_error_text(conn));
    PQsetSingleRowMode(conn);
    if (auto stop = flush(conn, watch)) return std::unexpected(*stop);
    // The stream is read to its end even after a failure, so the connection stays usable.
    std::optional<std::string> error;
    // One row's values and cells, their buffers reused by every row of the stream.
    std::vector<RawValue> raw;
    std::vector<engine::Cell> cells;
    for (;;) {
        auto r = next_result(conn, watch);
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        const PGresult* result = r->get();
        switch (PQresultStatus(result)) {
            case PGRES_SINGLE_TUPLE:
                if (error) break;
                if (!collector.wants_row()) {
                    collector.skip();
                    break;
                }
                pg_values(result, 0, raw);
                if (auto converted = pg_cells(columns, raw, cells); !converted)
                    error = converted.error();
                else if (auto ok = collector.add(cells); !ok)
                    error = ok.error();
                break;
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK: set.affected += affected(result); break;
            default:
                if (!error) error = pg_chomp(PQresultErrorMessage(result));
        }
    }
    if (error) return run_failure(*error);
    if (auto ok = collector.finish(); !ok) return run_failure(ok.error());
    return collector.seen();
}

bool healthy(PGconn* conn, Deadline deadline) {
    if (PQstatus(conn) != CONNECTION_OK) return false;
    // An empty query answers even inside a transaction the server has marked as failed.
    static const std::atomic<bool> never{false};
    Watch watch(deadline, never, std::chrono::milliseconds(50));
    if (!PQsendQuery(conn, "")) return false;
    if (flush(conn, watch)) return false;
    bool answered = false;
    for (;;) {
        auto r = next_result(conn, watch);
        if (!r) return false;
        if (!*r) return answered;
        answered = PQresultStatus(r->get()) == PGRES_EMPTY_QUERY;
    }
}

bool standard_strings(PGconn* conn) {
    const char* value = PQparameterStatus(conn, "standard_conforming_strings");
    return value && std::string_view(value) == "on";
}

}  // namespace remote::pg
