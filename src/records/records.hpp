#pragma once
// The records every answer of the workspaces is built from, and their two JSON forms:
// the direct form (keys in declared order, byte-exact; the run's size budget counts it) and
// the generic-value form (key-sorted nlohmann values, used by the AI-app bridge).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace records {

struct SourceInfo {
    std::string id;
    std::string name;
    std::string path;
    std::string kind;
    bool writable = false;
    bool mcp_schema = false;
    bool mcp_rows = false;
    std::uint64_t revision = 0;
    std::string session;
};

struct Cell {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::string value;  // unused for Null

    static Cell null() { return {}; }
};

struct ResultSet {
    std::string sql;
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
    bool truncated = false;
    bool truncated_cells = false;
    std::uint64_t affected = 0;
    bool readonly = false;
};

struct QueryResult {
    std::vector<ResultSet> sets;
    std::uint64_t elapsed_ms = 0;
    bool autocommit = true;
    std::uint64_t revision = 0;
};

struct Column {
    std::string name;
    std::string data_type;
    bool not_null = false;
    std::optional<std::string> default_value;
    bool primary_key = false;
};

struct ForeignKey {
    std::string from;
    std::string table;
    std::string to;
};

struct Index {
    std::string name;
    bool unique = false;
};

struct SchemaObject {
    std::string name;
    std::optional<std::string> namespace_;  // left out of the JSON when absent
    std::string kind;
    std::string ddl;
    std::vector<Column> columns;
    std::vector<Index> indexes;
    std::vector<ForeignKey> foreign_keys;
};

const char* kind_name(Cell::Kind kind);

// Direct form: appends compact JSON to `out`.
void write_json(std::string& out, const SourceInfo& v);
void write_json(std::string& out, const Cell& v);
void write_json(std::string& out, const ResultSet& v);
void write_json(std::string& out, const QueryResult& v);
void write_json(std::string& out, const Column& v);
void write_json(std::string& out, const SchemaObject& v);
template <class T>
void write_json(std::string& out, const std::vector<T>& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.push_back(',');
        write_json(out, list[i]);
    }
    out.push_back(']');
}
template <class T>
std::string to_json(const T& v) {
    std::string out;
    write_json(out, v);
    return out;
}

// Generic-value form: objects are key-sorted maps.
nlohmann::json to_value(const SourceInfo& v);
nlohmann::json to_value(const Cell& v);
nlohmann::json to_value(const ResultSet& v);
nlohmann::json to_value(const QueryResult& v);
nlohmann::json to_value(const Column& v);
nlohmann::json to_value(const SchemaObject& v);

}  // namespace records
