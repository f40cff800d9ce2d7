/*
 * Builds the information_schema column query for either dialect and turns its rows of eight texts
 * into one schema record per table or view. RemoteWorkspace::schema ties these together for a
 * source. It takes the session lock without waiting, runs the query through query_rows under the
 * schema time limit, and hands the rows to schema_records. Only a time-out closes the connection.
 */
#include "remote/schema.hpp"

#include "remote/workspace.hpp"

namespace remote {
namespace {

constexpr const char* kBusy = "The database is busy.";
constexpr const char* kFinishTransaction = "Finish the open transaction before browsing remote schema.";
constexpr const char* kNoConnection = "Connection closed. Reconnect to browse schema.";
constexpr const char* kTooMany = "Schema exceeds 20,000 columns. Connect to a smaller database or use catalog SQL.";
constexpr const char* kNote =
    "Column metadata from information_schema. Use database catalog queries for full DDL, indexes, and relationships.";

// The value the reader expects as text is missing.
std::string null_value(std::size_t index) {
    // Columns are counted from one in the message, so index 5 reads as column 6.
    return "Schema inspection returned no value in column " + std::to_string(index + 1) + ".";
}

}  // namespace

std::string schema_query(Dialect dialect) {
    static constexpr const char* values[] = {"c.table_schema", "c.table_name",   "c.column_name", "c.data_type",
                                             "c.is_nullable",  "c.column_default", "t.table_type"};
    const bool mysql = dialect == Dialect::mysql;
    // Each later clause starts on a new line indented by twelve spaces. This affects only the
    // text's layout.
    const std::string next_line = "\n" + std::string(12, ' ');
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < std::size(values); ++i) {
        if (i) sql += ',';
        // For MySQL each value is converted to utf8mb4 with one collation, so every text arrives
        // in UTF-8 with the same collation. PostgreSQL takes the column names as they are.
        sql += mysql ? "CONVERT(" + std::string(values[i]) + " USING utf8mb4) COLLATE utf8mb4_general_ci" : values[i];
    }
    sql += ", CASE WHEN EXISTS (" + next_line;
    sql += "SELECT 1 FROM information_schema.key_column_usage k JOIN information_schema.table_constraints tc" + next_line;
    sql += "ON tc.constraint_schema=k.constraint_schema AND tc.constraint_name=k.constraint_name AND "
           "tc.table_name=k.table_name" + next_line;
    sql += "WHERE k.table_schema=c.table_schema AND k.table_name=c.table_name AND k.column_name=c.column_name AND "
           "tc.constraint_type='PRIMARY KEY'" + next_line;
    // The primary-key mark is the text '1' or '0', the eighth value, which schema_records compares
    // with "1".
    sql += ") THEN '1' ELSE '0' END" + next_line;
    sql += "FROM information_schema.columns c JOIN information_schema.tables t ON t.table_schema=c.table_schema AND "
           "t.table_name=c.table_name" + next_line;
    sql += "WHERE ";
    // MySQL lists only the connection's current database. PostgreSQL lists every schema except
    // pg_catalog, information_schema and those starting with pg_toast.
    sql += mysql ? "c.table_schema = DATABASE()"
                 : "c.table_schema NOT IN ('pg_catalog','information_schema') AND c.table_schema NOT LIKE 'pg_toast%'";
    // LIMIT 20001 fetches one row past kMaxSchemaColumns. This lets schema_records tell a schema
    // of exactly 20,000 columns, which passes, from a larger one, which fails.
    sql += " ORDER BY c.table_schema,c.table_name,c.ordinal_position LIMIT 20001";
    return sql;
}

common::Result<std::vector<records::SchemaObject>> schema_records(const std::vector<TextRow>& rows) {
    if (rows.size() > kMaxSchemaColumns) return common::fail(kTooMany);
    std::vector<records::SchemaObject> records;
    for (const TextRow& row : rows) {
        // A single row with any width other than eight fails the whole read, naming the count it
        // got.
        if (row.size() != 8) return common::fail("Schema inspection returned " + std::to_string(row.size()) + " values per column.");
        auto text = [&](std::size_t i) -> common::Result<std::string> {
            if (!row[i]) return common::fail(null_value(i));
            return *row[i];
        };
        auto schema = text(0), table = text(1);
        if (!schema) return common::fail(schema.error());
        if (!table) return common::fail(table.error());
        // A new record starts whenever schema or table differs from the last record's. This groups
        // correctly only because the query orders by schema and then table, and the table type is
        // read once per record.
        if (records.empty() || records.back().name != *table || records.back().namespace_ != *schema) {
            auto type = text(6);
            if (!type) return common::fail(type.error());
            // Any table type other than "VIEW" becomes "table"; the remaining fields start empty.
            records.push_back({*table, *schema, *type == "VIEW" ? "view" : "table", kNote, {}, {}, {}});
        }
        auto name = text(2), data_type = text(3), nullable = text(4), key = text(7);
        for (const auto* value : {&name, &data_type, &nullable, &key})
            if (!*value) return common::fail(value->error());
        // The default, row[5], is passed on as it came, so it is the only value that may be null.
        // The third value is true only when is_nullable reads "NO", and the key mark only for "1".
        records.back().columns.push_back({*name, *data_type, *nullable == "NO", row[5], *key == "1"});
    }
    return records;
}

common::Result<std::vector<records::SchemaObject>> RemoteWorkspace::schema(std::string_view id) {
    auto found = source(id);
    if (!found) return common::fail(found.error());
    const std::string sql = schema_query((*found)->profile.kind == "mysql" ? Dialect::mysql : Dialect::postgres);
    // try_lock does not wait: a session held by a running statement gives kBusy at once.
    auto session = (*found)->session.try_lock();
    if (!session) return common::fail(kBusy);
    Session& state = **session;
    // A session inside a transaction is refused before anything is sent.
    if (state.in_transaction) return common::fail(kFinishTransaction);
    if (!state.connection) return common::fail(kNoConnection);
    // The read neither watches the cancel flag nor changes the session; only its time-out does.
    auto rows = query_rows(*state.connection, sql, Clock::now() + limits_.schema);
    // A time-out closes the connection and appends disconnect's warnings to the message; other
    // failures return the error text and keep the connection.
    if (!rows && rows.error().timed_out) {
        auto warnings = disconnect(state, true, limits_);
        return common::fail("Schema inspection exceeded the 15-second limit." + warnings +
                            " Connection closed. Reconnect to browse schema. Transaction: none.");
    }
    if (!rows) return common::fail("Schema inspection failed: " + rows.error().text);
    // A call that succeeds can still carry no result set, which fails on its own.
    if (!*rows) return common::fail("Schema inspection failed: the query returned no result set");
    return schema_records(**rows);
}

}  // namespace remote
