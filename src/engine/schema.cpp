#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "engine/cell.hpp"
#include "engine/connection.hpp"
#include "engine/grant.hpp"
#include "engine/statement.hpp"
#include "engine/workspace.hpp"
#include "common/number_text.hpp"

namespace engine {
namespace {

constexpr const char* kSchemaNotGranted = "Schema access is not granted for this source.";
constexpr const char* kNotSqlite = "Choose a SQLite database.";
constexpr const char* kBusy = "The database is busy. Try again after the query finishes.";
constexpr const char* kSchemaRevoked = "Schema permission was revoked. Schema was discarded.";

// LIMIT caps the list at 2,000 objects in name order. In LIKE the underscore matches any one
// character, so every name that starts with "sqlite" plus at least one more character is skipped.
// coalesce turns a missing sql into empty text, so the third column always reads as text.
constexpr const char* kCatalogQuery =
    "SELECT name,type,coalesce(sql,'') FROM sqlite_schema WHERE type IN ('table','view') "
    "AND name NOT LIKE 'sqlite_%' ORDER BY name LIMIT 2000";

// Only called for a value that is not SQLITE_TEXT, so the default branch only names types outside
// the four listed.
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_BLOB: return "Blob";
        case SQLITE_NULL: return "Null";
        default: return "Text";
    }
}

// One row of a catalogue statement. A value of the wrong type reads as empty and is
// remembered, so a whole row is read first and checked once.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    // The text's bytes as stored, which need not be valid UTF-8.
    std::string bytes(int column) {
        const int type = sqlite3_column_type(statement_, column);
        // Only stored text passes. Just the first mismatch in a row is kept, e.g. an integer in
        // column 1 gives "Invalid column type Integer at index: 1, name: type".
        if (type != SQLITE_TEXT) {
            if (!failure_) {
                const char* name = sqlite3_column_name(statement_, column);
                failure_ = std::string("Invalid column type ") + type_name(type) + " at index: " +
                           common::format_integer(column) + ", name: " + (name ? name : "");
            }
            return {};
        }
        // The length comes from sqlite3_column_bytes after the text pointer is taken, so embedded
        // NUL bytes are kept in the copy.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }

    // The raw bytes go through lossy_utf8 for display; bytes() keeps them unchanged for use as
    // names.
    std::string text(int column) { return common::lossy_utf8(bytes(column)); }

    std::optional<std::string> optional_text(int column) {
        // A NULL becomes nullopt instead of a type failure. Any other non-text type still fails
        // through text().
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
        return text(column);
    }

    // No type check: the value is read as an integer, so NULL and 0 are both false.
    bool flag(int column) const { return sqlite3_column_int64(statement_, column) != 0; }

    const std::optional<std::string>& failure() const { return failure_; }

private:
    sqlite3_stmt* statement_;
    std::optional<std::string> failure_;
};

// Runs one statement and hands every row to `read`.
template <class Read>
common::Status each_row(sqlite3* db, const std::string& sql, Read&& read) {
    std::string_view rest = sql;
    // Only the first statement of sql is compiled and run; the rest of the text is ignored.
    auto statement = prepare_next(db, rest);
    if (!statement) return std::unexpected(std::move(statement.error()));
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) return {};
        // Any step result other than a row or the end fails with the connection's current error
        // message.
        if (rc != SQLITE_ROW) return common::fail(sqlite_error(db));
        Row row(statement->get());
        read(row);
        // Checked after read has taken the whole row, so the failing row's values are already in
        // the caller's vectors; the callers then discard the whole result.
        if (row.failure()) return common::fail(*row.failure());
    }
}

// The objects, and in the same order their names as the catalogue holds them: the pragmas must
// name an object byte for byte, while the list shows its name decoded.
common::Result<std::vector<records::SchemaObject>> list_objects(sqlite3* db, std::vector<std::string>& names) {
    std::vector<records::SchemaObject> objects;
    // The name bytes and the object are pushed in the same callback, so names[i] always belongs to
    // objects[i].
    auto listed = each_row(db, kCatalogQuery, [&](Row& row) {
        records::SchemaObject& object = objects.emplace_back();
        names.push_back(row.bytes(0));
        object.name = common::lossy_utf8(names.back());
        object.kind = row.text(1);
        object.ddl = row.text(2);
    });
    if (!listed) return std::unexpected(std::move(listed.error()));
    return objects;
}

common::Status read_details(sqlite3* db, std::string_view name, records::SchemaObject& object) {
    const std::string quoted = identifier(name);
    auto columns = each_row(db, "PRAGMA table_info(" + quoted + ")", [&](Row& row) {
        // Columns 1 to 5 of table_info are name, declared type, notnull, default value and pk. A
        // column without a default reads as nullopt.
        object.columns.push_back({row.text(1), row.text(2), row.flag(3), row.optional_text(4), row.flag(5)});
    });
    if (!columns) return columns;
    auto indexes = each_row(db, "PRAGMA index_list(" + quoted + ")",
                            [&](Row& row) { object.indexes.push_back({row.text(1), row.flag(2)}); });
    if (!indexes) return indexes;
    return each_row(db, "PRAGMA foreign_key_list(" + quoted + ")", [&](Row& row) {
        // Columns 3, 2 and 4 of foreign_key_list are from, table and to. A NULL "to" becomes empty
        // text.
        object.foreign_keys.push_back({row.text(3), row.text(2), row.optional_text(4).value_or("")});
    });
}

}  // namespace

common::Result<std::vector<records::SchemaObject>> Workspace::schema(std::string_view id, bool ai) {
    auto found = source(id);
    if (!found) return std::unexpected(std::move(found.error()));
    Source& source = **found;
    // ai marks a call made for the AI app; only such calls need the schema grant.
    if (ai) {
        if (auto granted = require_grant(source, &AiGrant::schema, kSchemaNotGranted); !granted)
            return std::unexpected(std::move(granted.error()));
    }
    if (!source.sqlite) return common::fail(kNotSqlite);
    // try_lock never waits: while a query holds the connection, the schema read is refused with
    // kBusy.
    auto connection = source.sqlite->connection.try_lock();
    if (!connection) return common::fail(kBusy);
    if (auto ready = ready_to_read(**connection, source.path); !ready) return std::unexpected(std::move(ready.error()));
    sqlite3* db = (*connection)->get();

    // The whole list is read before any pragma runs.
    std::vector<std::string> names;
    auto objects = list_objects(db, names);
    if (!objects) return objects;
    // The first object whose details fail stops the loop and discards the whole list.
    for (std::size_t i = 0; i < objects->size(); ++i)
        if (auto read = read_details(db, names[i], (*objects)[i]); !read)
            return std::unexpected(std::move(read.error()));

    if (ai) {
        // The grant has its own lock, separate from the connection, so it can be withdrawn while
        // the read runs; a withdrawal meanwhile answers kSchemaRevoked instead of the result.
        if (auto granted = require_grant(source, &AiGrant::schema, kSchemaRevoked); !granted)
            return std::unexpected(std::move(granted.error()));
    }
    return objects;
}

}  // namespace engine
