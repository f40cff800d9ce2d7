// PostgreSQL's half of a batch run: the extended protocol on the unnamed statement (prepare,
// describe, execute) with results read one row at a time, or an export's rows through COPY, so a
// large result is never held.
#include <libpq-fe.h>
#include <poll.h>

#include <memory>
#include <span>
#include <thread>

#include "common/handover.hpp"

#include "remote/pg_copy_text.hpp"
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
// makes the client wait is still stopped between rows. `before_waiting` runs whenever the next
// result is not in yet.
template <class BeforeWaiting = void (*)()>
Run<PgResult> next_result(PGconn* conn, const Watch& watch, BeforeWaiting before_waiting = [] {}) {
    if (auto stop = watch.check()) return std::unexpected(*stop);
    while (PQisBusy(conn)) {
        before_waiting();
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

// Where the results of a statement's stream go: each row converted and handed to the collector,
// until the first failure, after which the rest is only read.
class RowSink {
public:
    RowSink(const std::vector<PgColumn>& columns, Collector& collector, records::ResultSet& set)
        : columns_(columns), collector_(collector), set_(set) {}

    void take(const PGresult* result) {
        switch (PQresultStatus(result)) {
            case PGRES_SINGLE_TUPLE:
                if (error_) break;
                if (!collector_.wants_row()) {
                    collector_.skip();
                    break;
                }
                pg_values(result, 0, raw_);
                row(raw_);
                break;
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK: set_.affected += affected(result); break;
            default:
                if (!error_) error_ = pg_chomp(PQresultErrorMessage(result));
        }
    }

    // One row's values, for a stream whose every row is wanted.
    void row(std::span<const RawValue> values) {
        if (error_) return;
        if (auto converted = pg_cells(columns_, values, cells_); !converted)
            error_ = converted.error();
        else if (auto ok = collector_.add(cells_); !ok)
            error_ = ok.error();
    }

    std::size_t width() const { return columns_.size(); }
    const std::optional<std::string>& error() const { return error_; }

private:
    const std::vector<PgColumn>& columns_;
    Collector& collector_;
    records::ResultSet& set_;
    std::optional<std::string> error_;
    // One row's values and cells, their buffers reused by every row of the stream.
    std::vector<RawValue> raw_;
    std::vector<records::Cell> cells_;
};

// A run of rows read out of COPY's stream, and the results that end the stream. Batches go back
// and forth between the two threads and keep their buffers.
struct RowBatch {
    std::size_t rows = 0;
    std::string bytes;             // every value, back to back
    std::vector<ValueSpan> spans;  // where each value stands in `bytes`
    std::vector<PgResult> ends;

    void clear() {
        rows = 0;
        bytes.clear();
        spans.clear();
        ends.clear();
    }
};

// Batches in circulation, and when a batch is handed over: so an export holds a few of them
// whatever its rows hold.
constexpr std::size_t kBatches = 4;
constexpr std::size_t kBatchRows = 256;
constexpr std::size_t kBatchBytes = 64 * 1024;

constexpr const char* kRowShape = "The server sent an export row that does not match the query's columns.";

struct PgFree {
    void operator()(char* bytes) const { PQfreemem(bytes); }
};

// Fills batches from COPY's stream and hands them over until it ends, fails or the other side
// goes: first the rows, then the results that end the copy or the failure in its place.
std::optional<RunError> receive(PGconn* conn, std::size_t width, const Watch& watch,
                                common::Handover<RowBatch>& full, common::Handover<RowBatch>& empty) {
    std::vector<RowBatch> spare;
    RowBatch batch;
    bool holding = false;
    const auto hand_over = [&] {
        if (!holding) return true;
        holding = false;
        return full.put(batch);
    };
    const auto hold = [&] {
        if (holding) return true;
        if (spare.empty() && !empty.take(spare)) return false;
        batch = std::move(spare.back());
        spare.pop_back();
        batch.clear();
        return holding = true;
    };
    // The rows in hand go over as soon as the stream makes this side wait.
    const auto before_waiting = [&] {
        if (holding && batch.rows > 0) hand_over();
    };

    auto result = next_result(conn, watch);
    if (!result) return result.error();
    if (*result && PQresultStatus(result->get()) == PGRES_COPY_OUT) {
        result->reset();
        for (;;) {
            char* line = nullptr;
            const int length = PQgetCopyData(conn, &line, 1);
            if (length < 0) {
                if (length == -1) break;  // the copy is over
                return RunError{pg_error_text(conn), false};
            }
            if (length == 0) {
                before_waiting();
                if (auto stop = watch.wait(PQsocket(conn), POLLIN)) return stop;
                if (!PQconsumeInput(conn)) return RunError{pg_error_text(conn), false};
                continue;
            }
            const std::unique_ptr<char, PgFree> owned(line);
            if (!hold()) return std::nullopt;
            if (!read_copy_row({line, static_cast<std::size_t>(length)}, width, batch.bytes, batch.spans))
                return RunError{kRowShape, true};
            if (++batch.rows < kBatchRows && batch.bytes.size() < kBatchBytes) continue;
            if (!hand_over()) return std::nullopt;
            if (auto stop = watch.check()) return stop;
        }
        result = next_result(conn, watch, before_waiting);
        if (!result) return result.error();
    }
    for (;; result = next_result(conn, watch, before_waiting)) {
        if (!result) return result.error();
        if (!*result) break;
        if (!hold()) return std::nullopt;
        batch.ends.push_back(std::move(*result));
    }
    hand_over();
    return std::nullopt;
}

// An export's rows are received on a thread of its own while this one converts and writes
// them: on one thread the client, not the server, would set the pace.
std::optional<RunError> read_beside(PGconn* conn, const Watch& watch, RowSink& sink) {
    common::Handover<RowBatch> full, empty;
    for (std::size_t i = 0; i < kBatches; ++i) {
        RowBatch batch;
        empty.put(batch);
    }
    std::optional<RunError> stop;
    std::jthread receiver([&] {
        try {
            stop = receive(conn, sink.width(), watch, full, empty);
        } catch (const std::exception& e) {
            stop = RunError{e.what(), true};
        }
        full.close();
    });
    // Should converting or writing throw, the receiver stops instead of waiting for a batch.
    struct Abandon {
        common::Handover<RowBatch>& full;
        common::Handover<RowBatch>& empty;
        ~Abandon() {
            full.abandon();
            empty.abandon();
        }
    } abandon{full, empty};
    std::vector<RawValue> raw;
    for (std::vector<RowBatch> taken; full.take(taken);) {
        for (RowBatch& batch : taken) {
            const std::size_t width = sink.width();
            for (std::size_t row = 0; row < batch.rows; ++row) {
                raw.clear();
                for (std::size_t i = row * width; i < (row + 1) * width; ++i) {
                    const ValueSpan span = batch.spans[i];
                    if (span.length == ValueSpan::kNullValue) raw.emplace_back();
                    else raw.emplace_back(std::string_view(batch.bytes).substr(span.offset, span.length));
                }
                sink.row(raw);
            }
            for (const PgResult& end : batch.ends) sink.take(end.get());
            // A batch that had to hold an outsized row lets go of its room rather than keep it
            // for the rest of the export.
            if (batch.bytes.capacity() > 2 * kBatchBytes) std::string().swap(batch.bytes);
            empty.put(batch);
        }
    }
    receiver.join();
    return stop;
}

// The rows of the prepared statement, one result each, read on this thread.
std::optional<RunError> read_rows(PGconn* conn, const Watch& watch, RowSink& sink) {
    if (!PQsendQueryPrepared(conn, "", 0, nullptr, nullptr, nullptr, 0)) return RunError{pg_error_text(conn), false};
    PQsetSingleRowMode(conn);
    if (auto stop = flush(conn, watch)) return stop;
    for (;;) {
        auto r = next_result(conn, watch);
        if (!r) return r.error();
        if (!*r) return std::nullopt;
        sink.take(r->get());
    }
}

// An export of a query asks for its rows in COPY's text form. The server sends each row as one
// message that libpq hands over as it stands, far less work than a result for every row, so the
// client keeps pace with the server. Like the statement itself, the copy goes through the
// extended protocol, which takes one statement only.
std::optional<RunError> read_copied(PGconn* conn, const std::string& sql, const Watch& watch, RowSink& sink) {
    const std::string copy = "COPY (" + sql + ") TO STDOUT";
    if (!PQsendQueryParams(conn, copy.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
        return RunError{pg_error_text(conn), false};
    if (auto stop = flush(conn, watch)) return stop;
    return read_beside(conn, watch, sink);
}

}  // namespace

std::optional<RunError> command(PGconn* conn, const char* sql, const Watch& watch) {
    if (!PQsendQuery(conn, sql)) return RunError{pg_error_text(conn), false};
    auto done = finish(conn, watch);
    if (!done) return done.error();
    return std::nullopt;
}

Run<std::uint64_t> collect(PGconn* conn, records::ResultSet& set, std::uint64_t offset, ExportWriter* writer,
                           bool copyable, const Watch& watch) {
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

    // The stream is read to its end even after a failure, so the connection stays usable.
    RowSink sink(columns, collector, set);
    if (auto stop = writer && copyable ? read_copied(conn, set.sql, watch, sink) : read_rows(conn, watch, sink))
        return std::unexpected(*stop);
    if (sink.error()) return run_failure(*sink.error());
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

bool utf8_client(PGconn* conn) {
    const char* value = PQparameterStatus(conn, "client_encoding");
    return value && std::string_view(value) == "UTF8";
}

bool standard_strings(PGconn* conn) {
    const char* value = PQparameterStatus(conn, "standard_conforming_strings");
    return value && std::string_view(value) == "on";
}

}  // namespace remote::pg
