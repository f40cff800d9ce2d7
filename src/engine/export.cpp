/*
 * Writes the full result of one read-only query to a CSV or JSON file. `Workspace::export_` checks
 * the format, the destination, the source and the query length. It then locks the connection,
 * refuses destinations that resolve to the source's file, and compiles exactly one read-only
 * statement under the read-only policy and the source's cancel flag. `RowWriter` turns each
 * stepped row into a CSV record or a JSON object, with `export_value` giving each value's text,
 * and each row goes to a `SafeFile` that is committed only after the last write. The row count is
 * returned, and any earlier return leaves the file uncommitted.
 */
#include "engine/export.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include "common/crypto.hpp"
#include "common/csv_writer.hpp"
#include "common/json_writer.hpp"
#include "common/paths.hpp"
#include "common/safe_file.hpp"
#include "common/utf8.hpp"
#include "engine/cell.hpp"
#include "engine/policy.hpp"
#include "engine/statement.hpp"
#include "engine/workspace.hpp"
#include "common/number_text.hpp"

namespace engine {

using common::fail;
using common::Result;

namespace {

constexpr const char* kChooseFormat = "Choose CSV or JSON export.";
constexpr const char* kNotSqlite = "Choose a SQLite database.";
constexpr const char* kTooLong = "Query is too long.";
constexpr const char* kBusy = "The database is busy.";
constexpr const char* kOwnSource = "An export cannot overwrite its source database.";
constexpr const char* kNoStatement = "Write a read-only query before exporting.";
constexpr const char* kNotSingle = "Export requires exactly one read-only query. It never executes a script.";
constexpr const char* kCancelled = "Export cancelled. Destination was not replaced.";
// Measured in bytes of the query text.
constexpr std::size_t kMaxSql = 1'000'000;
constexpr const char* kTempMarker = "qvn-sql-export";

// The destination names the source's own file: through its folder (which also catches a file
// that is not there yet, or was deleted under the open connection), or as itself.
bool overwrites_source(const std::filesystem::path& dest, const std::filesystem::path& source) {
    // Comparing the resolved folder joined with the file name catches a destination that does not
    // exist yet.
    if (auto folder = common::canonical(dest.parent_path()); folder && *folder / dest.filename() == source) return true;
    // Resolving the destination itself catches a path that leads to the source by another route,
    // such as a link.
    auto resolved = common::canonical(dest);
    return resolved && *resolved == source;
}

// One row of the result in the chosen form, appended to a reusable line.
class RowWriter {
public:
    // Column names are read once; a null name becomes empty. For JSON each name is turned into its
    // member prefix once, so rows do not re-escape it.
    RowWriter(sqlite3_stmt* statement, bool json) : json_(json), csv_(',') {
        const int count = sqlite3_column_count(statement);
        names_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(statement, i);
            names_.push_back(common::lossy_utf8(name ? name : ""));
        }
        if (json_)
            for (std::string& name : names_) {
                std::string member;
                common::json::key(member, name);
                name = std::move(member);
            }
    }

    // CSV: the header record. JSON: the array's opening bracket.
    void start(std::string& out) {
        if (json_)
            out.push_back('[');
        else
            csv_.record(out, names_);
    }

    // In CSV mode a NULL value becomes an empty field. `index` puts a comma before every JSON
    // object except the first.
    void row(std::string& out, sqlite3_stmt* statement, std::uint64_t index) {
        if (!json_) {
            for (int i = 0; i < static_cast<int>(names_.size()); ++i)
                csv_.field(out, export_value(sqlite3_column_value(statement, i)));
            csv_.end_record(out);
            return;
        }
        if (index) out.push_back(',');
        out.push_back('{');
        for (int i = 0; i < static_cast<int>(names_.size()); ++i) {
            if (i) out.push_back(',');
            out.append(names_[static_cast<std::size_t>(i)]);
            json_value(out, sqlite3_column_value(statement, i));
        }
        out.push_back('}');
    }

    void finish(std::string& out) {
        if (json_) out.push_back(']');
    }

private:
    // NULL becomes `null`, and integers and finite reals become JSON numbers. Text, blobs and
    // infinities become JSON strings of their export text.
    static void json_value(std::string& out, sqlite3_value* value) {
        switch (sqlite3_value_type(value)) {
            case SQLITE_NULL:
                out.append("null");
                return;
            case SQLITE_INTEGER:
                out.append(export_value(value));
                return;
            case SQLITE_FLOAT:
                // JSON has no infinities; they travel as the strings "inf" and "-inf".
                if (std::isfinite(sqlite3_value_double(value))) {
                    out.append(export_value(value));
                    return;
                }
                [[fallthrough]];
            default:
                common::json::string(out, export_value(value));
        }
    }

    bool json_;
    common::CsvWriter csv_;
    std::vector<std::string> names_;  // JSON: each already written as `"name":`
};

}  // namespace

std::string export_value(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER:
            return common::format_integer(sqlite3_value_int64(value));
        case SQLITE_FLOAT:
            return common::format_real(sqlite3_value_double(value));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            // `sqlite3_value_bytes` is read after `sqlite3_value_text`, so it gives the UTF-8
            // length. A null text pointer is treated as empty.
            const std::string_view bytes(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
            // Valid UTF-8 is copied as it is; only invalid text is repaired.
            return common::validate_utf8(bytes) ? std::string(bytes) : common::lossy_utf8(bytes);
        }
        default: {
            // A zero-length blob can yield a null pointer, which becomes empty input to Base64.
            const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
            return common::base64({blob ? blob : "", static_cast<std::size_t>(sqlite3_value_bytes(value))});
        }
    }
}

Result<std::uint64_t> Workspace::export_(std::string_view id, std::string_view sql, const std::filesystem::path& dest,
                                         std::string_view format) {
    const FileWriting writing = file_writing();
    if (format != "csv" && format != "json") return fail(kChooseFormat);
    const bool json = format == "json";
    // The destination is checked before the source is even looked up.
    if (auto accepted = check_destination(dest, {std::string(format)}, std::nullopt); !accepted)
        return fail(accepted.error());
    auto found = source(id);
    if (!found) return fail(found.error());
    SqliteData* sqlite = (*found)->sqlite.get();
    if (!sqlite) return fail(kNotSqlite);
    if (sql.size() > kMaxSql) return fail(kTooLong);
    auto connection = sqlite->connection.try_lock();
    if (!connection) return fail(kBusy);
    // This is checked only once the connection lock is held.
    if (overwrites_source(dest, (*found)->path)) return fail(kOwnSource);
    if (auto ready = ready_to_read(**connection, (*found)->path); !ready) return fail(ready.error());
    sqlite3* db = (*connection)->get();

    std::atomic<bool>& cancel = (*found)->cancel;
    cancel.store(false, std::memory_order_release);
    // The read-only policy and the cancel check last until the function returns, and so cover
    // every step of the export.
    Policed policed(db, Policy::ReadOnly, StopCheck{&cancel, std::nullopt});

    std::string_view rest = sql;
    // Same single-statement rule as query paging, but here the first compiled statement is kept
    // and stepped.
    auto statement = prepare_next(db, rest);
    if (!statement) return fail(statement.error());
    if (!*statement) return fail(kNoStatement);
    if (!sqlite3_stmt_readonly(statement->get())) return fail(kNotSingle);
    {
        auto next = prepare_next(db, rest);
        if (!next) return fail(next.error());
        if (*next) return fail(kNotSingle);
    }
    sqlite3_stmt* rows = statement->get();

    RowWriter writer(rows, json);
    // The file is created only after the query compiled, so a bad query leaves no file behind.
    auto file = common::SafeFile::create_marked(dest, kTempMarker);
    if (!file) return fail(file.error());
    std::string line;
    writer.start(line);
    // A statement that needs parameters fails here, after the file exists but before it is
    // committed.
    if (const int needed = sqlite3_bind_parameter_count(rows)) return fail(parameter_count_error(needed));

    std::uint64_t count = 0;
    for (;;) {
        const int rc = sqlite3_step(rows);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return fail(sqlite_error(db));
        // Cancellation is checked after each row is stepped and before it is written. A long step
        // is stopped by the policy's progress handler and fails through the SQLite error path.
        if (cancel.load(std::memory_order_acquire)) return fail(kCancelled);
        writer.row(line, rows, count);
        if (auto written = file->write(line); !written) return fail(written.error());
        // Clearing keeps each write to new text only. The first write also carries the CSV header
        // or the opening bracket.
        line.clear();
        ++count;
    }
    // An empty result gives `[]` in JSON, or only the header record in CSV.
    writer.finish(line);
    if (auto written = file->write(line); !written) return fail(written.error());
    if (auto committed = file->commit(); !committed) return fail(committed.error());
    // Counts data rows only, never the CSV header.
    return count;
}

}  // namespace engine
