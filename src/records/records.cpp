/*
 * Writes the workspace records in two JSON forms. The direct form appends compact text to the
 * caller's string through the local Object builder. Its constructor writes the opening brace, each
 * member call adds a separating comma and a key, and its destructor writes the closing brace.
 * Nested lists and records are written into the same string from inside the builder's chain. The
 * generic form builds nlohmann values instead. Both forms give a JSON null for a Null cell or an
 * absent default, and both leave out an absent namespace.
 */
#include "records/records.hpp"

#include "common/json_writer.hpp"

namespace records {
namespace json = common::json;

namespace {

// Writes one object's members in the order they are added; the closing brace comes with
// the end of the full expression.
class Object {
public:
    // The brace opens at construction, and a temporary is destroyed at the end of the full
    // expression, so every chained member lands between the braces; copying is deleted so that no
    // second destructor can write an extra closing brace.
    explicit Object(std::string& out) : out_(out) { out_.push_back('{'); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() { out_.push_back('}'); }

    Object& text(std::string_view name, std::string_view value) {
        json::string(member(name), value);
        return *this;
    }
    // An absent value still writes its key with a literal null, so the member is always present;
    // compare `namespace_`, which callers leave out entirely.
    Object& optional_text(std::string_view name, const std::optional<std::string>& value) {
        if (value)
            json::string(member(name), *value);
        else
            member(name).append("null");
        return *this;
    }
    Object& boolean(std::string_view name, bool value) {
        json::boolean(member(name), value);
        return *this;
    }
    Object& uint(std::string_view name, std::uint64_t value) {
        json::uint(member(name), value);
        return *this;
    }
    // The builder writes only the brackets and commas; `write` must append exactly one JSON value
    // straight into the same string, so two items come out as "[x,y]" and no items as "[]".
    template <class T, class Write>
    Object& list(std::string_view name, const std::vector<T>& items, Write write) {
        member(name).push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out_.push_back(',');
            write(items[i]);
        }
        out_.push_back(']');
        return *this;
    }

private:
    // `first_` decides the comma: the first member writes just its key, every later one writes
    // ",key". The string is returned so the caller appends the value right after the key.
    std::string& member(std::string_view name) {
        if (!first_) out_.push_back(',');
        first_ = false;
        json::key(out_, name);
        return out_;
    }

    std::string& out_;
    bool first_ = true;
};

}  // namespace

// The final return covers a value outside the listed enumerators, which is then named "null".
const char* kind_name(Cell::Kind kind) {
    switch (kind) {
        case Cell::Kind::Null: return "null";
        case Cell::Kind::Integer: return "integer";
        case Cell::Kind::Real: return "real";
        case Cell::Kind::Text: return "text";
        case Cell::Kind::Blob: return "blob";
    }
    return "null";
}

void write_json(std::string& out, const SourceInfo& v) {
    Object(out)
        .text("id", v.id)
        .text("name", v.name)
        .text("path", v.path)
        .text("kind", v.kind)
        .boolean("writable", v.writable)
        .boolean("mcpSchema", v.mcp_schema)
        .boolean("mcpRows", v.mcp_rows)
        .uint("revision", v.revision)
        .text("session", v.session);
}

// Each non-null value is written as a JSON string whatever its kind, so numbers keep their exact
// text: an Integer holding "42" gives {"kind":"integer","value":"42"}. A Null cell ignores its
// stored value.
void write_json(std::string& out, const Cell& v) {
    out.append("{\"kind\":\"").append(kind_name(v.kind)).append("\",\"value\":");
    if (v.kind == Cell::Kind::Null)
        out.append("null");
    else
        json::string(out, v.value);
    out.push_back('}');
}

void write_json(std::string& out, const ResultSet& v) {
    Object(out)
        .text("sql", v.sql)
        .list("columns", v.columns, [&](const std::string& name) { json::string(out, name); })
        .list("rows", v.rows, [&](const std::vector<Cell>& row) { write_json(out, row); })
        .boolean("truncated", v.truncated)
        .boolean("truncatedCells", v.truncated_cells)
        .uint("affected", v.affected)
        .boolean("readonly", v.readonly);
}

void write_json(std::string& out, const QueryResult& v) {
    Object(out)
        .list("sets", v.sets, [&](const ResultSet& set) { write_json(out, set); })
        .uint("elapsedMs", v.elapsed_ms)
        .boolean("autocommit", v.autocommit)
        .uint("revision", v.revision);
}

void write_json(std::string& out, const Column& v) {
    Object(out)
        .text("name", v.name)
        .text("dataType", v.data_type)
        .boolean("notNull", v.not_null)
        .optional_text("defaultValue", v.default_value)
        .boolean("primaryKey", v.primary_key);
}

void write_json(std::string& out, const SchemaObject& v) {
    // The object is named rather than a temporary so that "namespace" can be added only when
    // present, between "name" and "kind"; its closing brace is written when the function returns.
    Object object(out);
    object.text("name", v.name);
    if (v.namespace_) object.text("namespace", *v.namespace_);
    object.text("kind", v.kind)
        .text("ddl", v.ddl)
        .list("columns", v.columns, [&](const Column& column) { write_json(out, column); })
        .list("indexes", v.indexes,
              [&](const Index& index) {
                  // An index is written as a positional pair [name,unique] rather than as an
                  // object; `append` returns the string, so the bracket or comma comes before the
                  // value.
                  json::string(out.append("["), index.name);
                  json::boolean(out.append(","), index.unique);
                  out.push_back(']');
              })
        .list("foreignKeys", v.foreign_keys, [&](const ForeignKey& fk) {
            // A foreign key is written as the positional triple [from,table,to].
            json::string(out.append("["), fk.from);
            json::string(out.append(","), fk.table);
            json::string(out.append(","), fk.to);
            out.push_back(']');
        });
}

// nlohmann::json objects are std::map underneath, so every object below comes out key-sorted.

nlohmann::json to_value(const SourceInfo& v) {
    return {{"id", v.id},           {"name", v.name},          {"path", v.path},
            {"kind", v.kind},       {"writable", v.writable},  {"mcpSchema", v.mcp_schema},
            {"mcpRows", v.mcp_rows}, {"revision", v.revision}, {"session", v.session}};
}

nlohmann::json to_value(const Cell& v) {
    // As in the direct form, a Null cell gives JSON null whatever it stores; any other kind gives
    // its text as a JSON string.
    nlohmann::json value = nullptr;
    if (v.kind != Cell::Kind::Null) value = v.value;
    return {{"kind", kind_name(v.kind)}, {"value", std::move(value)}};
}

nlohmann::json to_value(const ResultSet& v) {
    auto rows = nlohmann::json::array();
    for (const auto& row : v.rows) {
        auto cells = nlohmann::json::array();
        for (const auto& cell : row) cells.push_back(to_value(cell));
        rows.push_back(std::move(cells));
    }
    return {{"sql", v.sql},
            {"columns", v.columns},
            {"rows", std::move(rows)},
            {"truncated", v.truncated},
            {"truncatedCells", v.truncated_cells},
            {"affected", v.affected},
            {"readonly", v.readonly}};
}

nlohmann::json to_value(const QueryResult& v) {
    auto sets = nlohmann::json::array();
    for (const auto& set : v.sets) sets.push_back(to_value(set));
    return {{"sets", std::move(sets)},
            {"elapsedMs", v.elapsed_ms},
            {"autocommit", v.autocommit},
            {"revision", v.revision}};
}

nlohmann::json to_value(const Column& v) {
    nlohmann::json default_value = nullptr;
    if (v.default_value) default_value = *v.default_value;
    return {{"name", v.name},
            {"dataType", v.data_type},
            {"notNull", v.not_null},
            {"defaultValue", std::move(default_value)},
            {"primaryKey", v.primary_key}};
}

nlohmann::json to_value(const SchemaObject& v) {
    auto columns = nlohmann::json::array();
    for (const auto& column : v.columns) columns.push_back(to_value(column));
    auto indexes = nlohmann::json::array();
    // These arrays keep the direct form's positional shapes: [name,unique] for an index and
    // [from,table,to] for a foreign key.
    for (const auto& index : v.indexes) indexes.push_back(nlohmann::json::array({index.name, index.unique}));
    auto foreign_keys = nlohmann::json::array();
    for (const auto& fk : v.foreign_keys)
        foreign_keys.push_back(nlohmann::json::array({fk.from, fk.table, fk.to}));
    nlohmann::json object = {{"name", v.name},
                             {"kind", v.kind},
                             {"ddl", v.ddl},
                             {"columns", std::move(columns)},
                             {"indexes", std::move(indexes)},
                             {"foreignKeys", std::move(foreign_keys)}};
    // The key is added only when a namespace is present, matching the direct form's omission; the
    // sorted map then places it among the other keys.
    if (v.namespace_) object["namespace"] = *v.namespace_;
    return object;
}

}  // namespace records
