// MySQL's half of a batch run: the server prepares each statement to name its columns, then
// the printed text runs as one plain query whose rows are read one at a time, so a large
// result is never held. Multi-statements stay off, so the server refuses a second statement.
#include <mysql.h>
#include <sys/socket.h>

#include <memory>

#include "remote/mysql_async.hpp"
#include "remote/mysql_lexer.hpp"
#include "remote/runner.hpp"
#include "remote/values.hpp"

namespace remote::my {
namespace {

// Runs a non-blocking call under the batch's watch; the abandon error when it wins.
template <class Start, class Continue>
std::optional<RunError> drive(MYSQL* conn, const Watch& watch, Start start, Continue cont) {
    std::optional<RunError> stopped;
    auto wait = [&](int fd, short events) {
        stopped = watch.wait(fd, events);
        return !stopped;
    };
    mysql_drive(conn, wait, start, cont);
    return stopped;
}

// A call given up half-way leaves the connection unusable, and freeing its statement or result
// would read on until the server finished: the socket is cut first (the disconnect that follows
// an abandon closes the connection anyway).
void cut(MYSQL* conn) { ::shutdown(mysql_get_socket(conn), SHUT_RDWR); }

// The statement's result column names, from the server's prepare; nothing runs.
Run<std::vector<std::string>> describe(MYSQL* conn, const std::string& sql, const Watch& watch) {
    MYSQL_STMT* stmt = mysql_stmt_init(conn);
    if (!stmt) return run_failure(mysql_error_text(conn));
    int failed = 0;
    auto stop = drive(
        conn, watch, [&] { return mysql_stmt_prepare_start(&failed, stmt, sql.data(), sql.size()); },
        [&](int ready) { return mysql_stmt_prepare_cont(&failed, stmt, ready); });
    if (stop) {
        cut(conn);
        mysql_stmt_close(stmt);
        return std::unexpected(*stop);
    }
    std::optional<std::string> error;
    std::vector<std::string> names;
    if (failed) {
        error = common::lossy_utf8(mysql_stmt_error(stmt));
    } else if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt)) {
        for (const MysqlColumn& column : mysql_columns(meta)) names.push_back(common::lossy_utf8(column.name));
        mysql_free_result(meta);
    }
    my_bool close_failed = 0;
    stop = drive(
        conn, watch, [&] { return mysql_stmt_close_start(&close_failed, stmt); },
        [&](int ready) { return mysql_stmt_close_cont(&close_failed, stmt, ready); });
    if (stop) {
        cut(conn);
        return std::unexpected(*stop);
    }
    if (error) return run_failure(*error);
    return names;
}

std::optional<RunError> send(MYSQL* conn, std::string_view sql, const Watch& watch) {
    int failed = 0;
    auto stop = drive(
        conn, watch, [&] { return mysql_real_query_start(&failed, conn, sql.data(), sql.size()); },
        [&](int ready) { return mysql_real_query_cont(&failed, conn, ready); });
    if (stop) return stop;
    if (failed) return RunError{mysql_error_text(conn), false};
    return std::nullopt;
}

// Reads one result of the query in flight to its end, handing its rows to the collector. The
// first conversion or writer error is kept while the rest of the stream is still read, so the
// connection can take the next statement; a stream error ends it.
Run<std::optional<std::string>> stream(MYSQL* conn, Collector& collector, records::ResultSet& set,
                                       const Watch& watch) {
    MYSQL_RES* result = mysql_use_result(conn);
    if (!result) {
        if (mysql_field_count(conn) != 0) return std::optional<std::string>(mysql_error_text(conn));
        my_ulonglong count = mysql_affected_rows(conn);
        if (count != static_cast<my_ulonglong>(-1)) set.affected += count;
        return std::optional<std::string>();
    }
    std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> owned(result, mysql_free_result);
    // Freeing a result that is still streaming reads it to its end. Given up half-way, the result
    // lets go of its connection instead: the socket stays open so the server-side cancel of the
    // disconnect that follows still finds the statement (cutting the socket here ended the
    // server's thread first, and the cancel then failed as "Unknown thread id").
    auto let_go = [&] { result->handle = nullptr; };
    const std::vector<MysqlColumn> columns = mysql_columns(result);
    std::optional<std::string> error;
    std::uint64_t delivered = 0;
    std::vector<records::Cell> cells;  // reused by every row
    // MariaDB's prepare names no columns for INSERT, REPLACE and DELETE ... RETURNING, so their
    // result names them and the column limit applies once it is known (`collect` runs such a
    // statement in a transaction that a failure rolls back). Such a statement is never
    // read-only, so no export writer has started with the columns.
    if (set.columns.empty() && !columns.empty()) {
        for (const MysqlColumn& column : columns) set.columns.push_back(common::lossy_utf8(column.name));
        if (auto ok = collector.start(); !ok) error = ok.error();
    }
    for (;;) {
        // A stream that never makes the client wait is still stopped between rows.
        if (auto stop = watch.check()) {
            let_go();
            return std::unexpected(*stop);
        }
        MYSQL_ROW row = nullptr;
        auto stop = drive(
            conn, watch, [&] { return mysql_fetch_row_start(&row, result); },
            [&](int ready) { return mysql_fetch_row_cont(&row, result, ready); });
        if (stop) {
            let_go();
            return std::unexpected(*stop);
        }
        if (!row) break;
        ++delivered;
        if (error) continue;
        if (!collector.wants_row()) {
            collector.skip();
        } else if (auto converted = mysql_cells(columns, mysql_values(result, row), cells); !converted) {
            error = converted.error();
        } else if (auto ok = collector.add(cells); !ok) {
            error = ok.error();
        }
    }
    if (mysql_errno(conn)) return std::optional<std::string>(error ? *error : mysql_error_text(conn));
    // The end of a result carries no count: a statement that returns rows (DML ... RETURNING,
    // a locking SELECT) counts them, as PostgreSQL's command tag does.
    set.affected += delivered;
    return error;
}

// Runs the statement and reads every result it gives; the statement's error, if any.
Run<std::optional<std::string>> execute(MYSQL* conn, Collector& collector, records::ResultSet& set,
                                        const Watch& watch) {
    if (auto failed = send(conn, set.sql, watch)) return std::unexpected(*failed);
    std::optional<std::string> error;
    for (;;) {
        auto streamed = stream(conn, collector, set, watch);
        if (!streamed) return std::unexpected(streamed.error());
        if (!error) error = std::move(*streamed);
        if (!mysql_more_results(conn) || mysql_errno(conn)) break;
        int more = 0;
        auto stop = drive(
            conn, watch, [&] { return mysql_next_result_start(&more, conn); },
            [&](int ready) { return mysql_next_result_cont(&more, conn, ready); });
        if (stop) return std::unexpected(*stop);
        if (more > 0) {
            if (!error) error = mysql_error_text(conn);
            break;
        }
    }
    return error;
}

unsigned server_status(MYSQL* conn) {
    unsigned status = 0;
    mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_STATUS, &status);
    return status;
}

// Whether the statement has a RETURNING list outside parentheses.
bool returns_rows(MYSQL* conn, const std::string& sql) {
    auto tokens = lex_mysql(sql, {.no_backslash_escapes = (server_status(conn) & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0});
    if (!tokens) return false;
    int depth = 0;
    for (const Token& token : *tokens) {
        if (is_punct(token, '(')) ++depth;
        if (is_punct(token, ')')) --depth;
        if (depth == 0 && is_word(token, "RETURNING")) return true;
    }
    return false;
}

}  // namespace

std::optional<RunError> command(MYSQL* conn, const char* sql, const Watch& watch) {
    if (auto failed = send(conn, sql, watch)) return failed;
    if (MYSQL_RES* result = mysql_use_result(conn)) mysql_free_result(result);  // none of ours has rows
    return std::nullopt;
}

Run<std::uint64_t> collect(MYSQL* conn, records::ResultSet& set, std::uint64_t offset, ExportWriter* writer,
                           const Watch& watch) {
    auto names = describe(conn, set.sql, watch);
    if (!names) return std::unexpected(names.error());
    set.columns = std::move(*names);

    Collector collector(set, offset, writer);
    if (auto ok = collector.start(); !ok) return run_failure(ok.error());
    // MariaDB's prepare names no columns for INSERT, REPLACE and DELETE ... RETURNING. Outside a
    // transaction such a statement runs in one of its own, so that a result found too wide (or
    // failing) only after the statement ran leaves nothing written.
    const bool own = !writer && set.columns.empty() && !(server_status(conn) & SERVER_STATUS_IN_TRANS) &&
                     returns_rows(conn, set.sql);
    if (own) {
        if (auto failed = command(conn, policy::kStartReadWrite, watch)) return std::unexpected(*failed);
    }
    auto error = execute(conn, collector, set, watch);
    const bool abandoned = !error && error.error().fatal;
    if (own && !abandoned) {
        const bool failed = !error || *error;
        // A failed close replaces the outcome only when there was nothing worse to report.
        auto ended = command(conn, failed ? policy::kRollback : policy::kCommit, watch);
        if (ended && (ended->fatal || !failed)) return std::unexpected(*ended);
    }
    if (!error) return std::unexpected(error.error());
    if (*error) return run_failure(**error);
    if (auto ok = collector.finish(); !ok) return run_failure(ok.error());
    return collector.seen();
}

bool healthy(MYSQL* conn, Deadline deadline) {
    static const std::atomic<bool> never{false};
    Watch watch(deadline, never, std::chrono::milliseconds(50));
    int failed = 0;
    auto stop = drive(
        conn, watch, [&] { return mysql_ping_start(&failed, conn); },
        [&](int ready) { return mysql_ping_cont(&failed, conn, ready); });
    return !stop && failed == 0;
}

bool no_backslash_escapes(MYSQL* conn) { return server_status(conn) & SERVER_STATUS_NO_BACKSLASH_ESCAPES; }

}  // namespace remote::my
