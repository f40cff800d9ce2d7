#pragma once
// Running a batch the statement policy accepted, one statement after another on the session's
// connection, under the batch's time limit and the source's cancel flag.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "records/records.hpp"
#include "remote/export_writer.hpp"
#include "remote/policy.hpp"
#include "remote/workspace.hpp"

namespace remote {

inline constexpr const char* kTimeLimit = "Remote query exceeded the 120-second limit.";
inline constexpr const char* kCancelled = "Query cancelled.";
inline constexpr const char* kConnectionClosed = "Connection closed.";
inline constexpr const char* kTooManyColumns = "Select at most 200 columns for a preview.";
inline constexpr const char* kRowTooWide = "A row is too wide for preview. Select fewer columns or export.";
// The PostgreSQL parser reads backslashes in plain strings as ordinary characters, as the server
// does only with standard_conforming_strings on; with it off a string could end elsewhere on the
// server than in the checked statement.
inline constexpr const char* kStandardStringsOff =
    "standard_conforming_strings is off in this PostgreSQL session, so its string literals cannot be checked "
    "safely. Turn it on for the server, database or role, then reconnect.";
// The connection asks for UTF-8, the only encoding the program sends and reads; should anything
// still change it, no statement runs until the user reconnects.
inline constexpr const char* kClientEncodingChanged =
    "client_encoding is no longer UTF8 in this PostgreSQL session, so its text cannot be sent or read safely. "
    "Reconnect to continue.";
inline constexpr const char* kScriptTooLarge =
    "Script results exceed 2 MiB. Run statements separately or export a narrower query.";

// Why a batch stopped: a statement's failure, or (fatal) the time limit or a cancel, after
// which the statement in flight is abandoned where it stands.
struct RunError {
    std::string message;
    bool fatal = false;
};
template <class T>
using Run = common::Checked<T, RunError>;
inline std::unexpected<RunError> run_failure(std::string message) {
    return std::unexpected(RunError{std::move(message), false});
}

// The batch's deadline and the cancel flag, checked between slices of every socket wait.
class Watch {
public:
    Watch(Deadline deadline, const std::atomic<bool>& cancel, std::chrono::milliseconds slice)
        : deadline_(deadline), cancel_(&cancel), slice_(slice) {}
    // The abandon error once the limit has passed or the cancel flag is set.
    std::optional<RunError> check() const;
    // Returns once the socket is ready (`std::nullopt`), or the abandon error.
    std::optional<RunError> wait(int fd, short events) const;

private:
    Deadline deadline_;
    const std::atomic<bool>* cancel_;
    std::chrono::milliseconds slice_;
};

// The per-statement limits of a shown result: the offset's skipped rows, 200 kept rows, cut
// cells and the JSON budget; with an export writer every row goes to it instead.
class Collector {
public:
    // `set` holds its columns and no rows yet; more than 200 columns fail without a writer.
    Collector(records::ResultSet& set, std::uint64_t offset, ExportWriter* writer);
    common::Status start();
    // Whether the next row is converted at all: `add` takes it, `skip` drops it unconverted. Both
    // count it among the rows seen.
    bool wants_row() const;
    void skip();
    // A shown row takes the cells over and leaves `cells` empty; an export only reads them.
    common::Status add(std::vector<records::Cell>& cells);
    common::Status finish();
    std::uint64_t seen() const { return seen_; }

private:
    records::ResultSet& set_;
    std::uint64_t offset_;
    ExportWriter* writer_;
    std::uint64_t seen_ = 0;
    std::uint64_t budget_ = 0;
};

struct BatchRun {
    std::vector<records::ResultSet> sets;
    std::uint64_t rows_streamed = 0;
};

// Runs every statement of `batch` in order; the first failure ends it and drops the sets built.
Run<BatchRun> run_statements(Session& session, const policy::Batch& batch, ExportWriter* writer, const Watch& watch);

// Why the session's server would read the batch's statements otherwise than the parser did, or
// answer in another encoding, if it would: PostgreSQL with standard_conforming_strings off or a
// client encoding other than UTF-8. A batch of transaction control alone
// sends only the program's own texts and always passes, so an open transaction can still end.
std::optional<std::string> misread_refusal(Session& session, const std::vector<policy::Step>& plan);

// MySQL's NO_BACKSLASH_ESCAPES mode as the session's server last reported it; false for
// PostgreSQL and without a connection.
bool no_backslash_escapes(Session& session);

// Whether the session's connection still answers before `deadline`.
bool connection_healthy(Session& session, Deadline deadline);

// The PostgreSQL halves.
namespace pg {
// Describes, runs and streams one statement into `set` (its `sql` and `readonly` already set);
// returns the rows seen. An export's rows come through COPY when `copyable` (a query).
Run<std::uint64_t> collect(pg_conn* conn, records::ResultSet& set, std::uint64_t offset, ExportWriter* writer,
                           bool copyable, const Watch& watch);
std::optional<RunError> command(pg_conn* conn, const char* sql, const Watch& watch);
bool healthy(pg_conn* conn, Deadline deadline);
// The parser reads strings as the server does only while this is "on".
bool standard_strings(pg_conn* conn);
// Whether the session's client encoding is still UTF-8.
bool utf8_client(pg_conn* conn);
}  // namespace pg

// The MySQL halves.
namespace my {
Run<std::uint64_t> collect(st_mysql* conn, records::ResultSet& set, std::uint64_t offset, ExportWriter* writer,
                           const Watch& watch);
std::optional<RunError> command(st_mysql* conn, const char* sql, const Watch& watch);
bool healthy(st_mysql* conn, Deadline deadline);
// The server's NO_BACKSLASH_ESCAPES mode as its last answer reported it.
bool no_backslash_escapes(st_mysql* conn);
}  // namespace my

}  // namespace remote
