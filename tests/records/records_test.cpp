/*
 * Golden tests for the records serializers. to_json writes fields in a fixed order with camelCase
 * keys. to_value builds a JSON value whose dump sorts keys alphabetically. Both are checked on a
 * result set, a schema object and a source info. sample_set and sample_object cover nulls,
 * escaping, empty strings and optional fields.
 */
#include "records/records.hpp"

#include <gtest/gtest.h>

namespace {

using records::Cell;

records::ResultSet sample_set() {
    records::ResultSet set;
    set.sql = "SELECT a, b FROM t";
    set.columns = {"a", "b"};
    set.rows = {{Cell{Cell::Kind::Integer, "-7"}, Cell::null()},
                {Cell{Cell::Kind::Text, "q\"\\\t\x01"}, Cell{Cell::Kind::Blob, "AAE="}}};
    set.truncated = true;
    set.truncated_cells = true;
    set.affected = 3;
    set.readonly = true;
    return set;
}

// The column entries have the fields name, dataType, notNull, defaultValue and primaryKey, in the
// order the golden output shows. A nullopt default is written as null. Indexes become two-element
// arrays and foreign keys three-element arrays, with the empty string kept.
records::SchemaObject sample_object() {
    records::SchemaObject object;
    object.name = "orders";
    object.kind = "table";
    object.ddl = "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INT REFERENCES c(id))";
    object.columns = {{"id", "INTEGER", false, std::nullopt, true}, {"customer", "", true, "0", false}};
    object.indexes = {{"orders_customer", false}, {"u", true}};
    object.foreign_keys = {{"customer", "c", "id"}, {"x", "d", ""}};
    return object;
}

// The constructor order maps to id, name, path, kind, writable, mcpSchema, mcpRows, revision and
// session. The revision is the largest 64-bit unsigned value, so it must be printed exactly.
TEST(Records, SourceInfoDirectFormGolden) {
    const records::SourceInfo info{"0123456789abcdef01234567", "a.db", "/tmp/a.db", "sqlite", true, true, false,
                                  18446744073709551615ull, "AAAAAAAAAAAAAAAAAAAAAA=="};
    EXPECT_EQ(records::to_json(info),
              R"j({"id":"0123456789abcdef01234567","name":"a.db","path":"/tmp/a.db","kind":"sqlite",)j"
              R"j("writable":true,"mcpSchema":true,"mcpRows":false,"revision":18446744073709551615,)j"
              R"j("session":"AAAAAAAAAAAAAAAAAAAAAA=="})j");
}

TEST(Records, QueryResultDirectFormGolden) {
    records::QueryResult result;
    // The second set is built positionally (sql, columns, rows, truncated, truncatedCells,
    // affected, readonly), so it serializes as empty arrays, false and 0.
    result.sets = {sample_set(), records::ResultSet{"CREATE TABLE x(a)", {}, {}, false, false, 0, false}};
    result.elapsed_ms = 12;
    result.autocommit = false;
    result.revision = 4;
    EXPECT_EQ(records::to_json(result),
              R"j({"sets":[{"sql":"SELECT a, b FROM t","columns":["a","b"],)j"
              R"j("rows":[[{"kind":"integer","value":"-7"},{"kind":"null","value":null}],)j"
              R"j([{"kind":"text","value":"q\"\\\t\u0001"},{"kind":"blob","value":"AAE="}]],)j"
              R"j("truncated":true,"truncatedCells":true,"affected":3,"readonly":true},)j"
              R"j({"sql":"CREATE TABLE x(a)","columns":[],"rows":[],"truncated":false,"truncatedCells":false,)j"
              R"j("affected":0,"readonly":false}],"elapsedMs":12,"autocommit":false,"revision":4})j");
}

TEST(Records, SchemaObjectDirectFormGolden) {
    records::SchemaObject object = sample_object();
    const std::string local =
        R"j({"name":"orders","kind":"table","ddl":"CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INT REFERENCES c(id))",)j"
        R"j("columns":[{"name":"id","dataType":"INTEGER","notNull":false,"defaultValue":null,"primaryKey":true},)j"
        R"j({"name":"customer","dataType":"","notNull":true,"defaultValue":"0","primaryKey":false}],)j"
        R"j("indexes":[["orders_customer",false],["u",true]],"foreignKeys":[["customer","c","id"],["x","d",""]]})j";
    EXPECT_EQ(records::to_json(object), local);
    // With namespace_ set, the key appears right after name, before kind. The expected text is
    // built by inserting it there. When namespace_ is unset, the key is absent.
    object.namespace_ = "public";
    std::string remote = local;
    remote.insert(remote.find(R"j(,"kind")j"), R"j(,"namespace":"public")j");
    EXPECT_EQ(records::to_json(object), remote);
}

// result.autocommit is never assigned here, yet the dump shows true, its default. The sets are
// nested with their own keys sorted too.
TEST(Records, GenericValueFormSortsKeys) {
    records::QueryResult result;
    result.sets = {sample_set()};
    result.elapsed_ms = 5;
    result.revision = 2;
    EXPECT_EQ(records::to_value(result).dump(),
              R"j({"autocommit":true,"elapsedMs":5,"revision":2,"sets":[{"affected":3,"columns":["a","b"],)j"
              R"j("readonly":true,"rows":[[{"kind":"integer","value":"-7"},{"kind":"null","value":null}],)j"
              R"j([{"kind":"text","value":"q\"\\\t\u0001"},{"kind":"blob","value":"AAE="}]],)j"
              R"j("sql":"SELECT a, b FROM t","truncated":true,"truncatedCells":true}]})j");

    records::SchemaObject object = sample_object();
    EXPECT_FALSE(records::to_value(object).contains("namespace"));
    object.namespace_ = "public";
    EXPECT_EQ(records::to_value(object).dump(),
              R"j({"columns":[{"dataType":"INTEGER","defaultValue":null,"name":"id","notNull":false,"primaryKey":true},)j"
              R"j({"dataType":"","defaultValue":"0","name":"customer","notNull":true,"primaryKey":false}],)j"
              R"j("ddl":"CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INT REFERENCES c(id))",)j"
              R"j("foreignKeys":[["customer","c","id"],["x","d",""]],"indexes":[["orders_customer",false],["u",true]],)j"
              R"j("kind":"table","name":"orders","namespace":"public"})j");

    // Empty strings, false flags and a zero revision are all still written.
    const records::SourceInfo info{"i", "n", "p", "csv", false, false, false, 0, ""};
    EXPECT_EQ(records::to_value(info).dump(),
              R"j({"id":"i","kind":"csv","mcpRows":false,"mcpSchema":false,"name":"n","path":"p","revision":0,)j"
              R"j("session":"","writable":false})j");
}

// kind_name gives the lower-case name of each of the five cell kinds. A real cell keeps its value
// as the text it was given.
TEST(Records, CellKindNames) {
    using K = Cell::Kind;
    const std::pair<K, const char*> names[] = {
        {K::Null, "null"}, {K::Integer, "integer"}, {K::Real, "real"}, {K::Text, "text"}, {K::Blob, "blob"}};
    for (const auto& [kind, name] : names) EXPECT_STREQ(records::kind_name(kind), name);
    EXPECT_EQ(records::to_json(Cell{Cell::Kind::Real, "1.5"}), R"j({"kind":"real","value":"1.5"})j");
}

}  // namespace
