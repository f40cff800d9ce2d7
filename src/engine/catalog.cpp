/*
 * Reads and writes the stored recent-file list. parse_catalog parses the bytes with the shared
 * JSON reader, then `fields` accepts each record either as an object looked up by key or as an
 * array taken by position. `remembered` turns each entry of "recent" into a path and kind. The
 * first failure ends the parse, and its message is returned unchanged. catalog_json writes the
 * object form back.
 */
#include "engine/catalog.hpp"

#include "common/json_read.hpp"
#include "common/json_writer.hpp"

namespace engine {
namespace {

using nlohmann::json;

// Names a JSON value's kind for error messages. Scalars show their compact dump, with invalid
// UTF-8 replaced rather than thrown on; arrays and objects show only "sequence" or "map". For
// example, 5 gives "integer `5`" and "a" gives `string "a"`.
std::string describe(const json& value) {
    const auto dump = [&] { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + dump() + "`";
        case json::value_t::number_float: return "floating point `" + dump() + "`";
        case json::value_t::string: return "string " + dump();
        case json::value_t::array: return "sequence";
        default: return "map";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// The record's fields in key order, from either of its two JSON shapes.
common::Result<std::vector<const json*>> fields(const json& value, std::string_view record,
                                                std::initializer_list<const char*> keys) {
    const std::string expected = "struct " + std::string(record);
    std::vector<const json*> found;
    if (value.is_object()) {
        // Only the listed keys are looked up, in the given order, so extra keys are ignored and
        // the first missing one is the one reported.
        for (const char* key : keys) {
            const auto it = value.find(key);
            if (it == value.end()) return common::fail("missing field `" + std::string(key) + "` in " + expected);
            found.push_back(&*it);
        }
    } else if (value.is_array()) {
        // An array's length must match exactly: ["a"] read as Remembered fails with "invalid
        // length 1, expected struct Remembered with 2 elements".
        if (value.size() != keys.size())
            return common::fail("invalid length " + std::to_string(value.size()) + ", expected " + expected +
                                " with " + std::to_string(keys.size()) +
                                (keys.size() == 1 ? " element" : " elements"));
        // Items are taken in order, so position i stands for keys[i].
        for (const json& item : value) found.push_back(&item);
    } else {
        return common::fail(invalid_type(value, expected));
    }
    return found;
}

// Only a JSON string is accepted; a number or null fails rather than being converted.
common::Result<std::string> text(const json& value) {
    if (!value.is_string()) return common::fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

common::Result<Remembered> remembered(const json& value) {
    auto found = fields(value, "Remembered", {"path", "kind"});
    if (!found) return common::fail(found.error());
    // Index 0 is the path and 1 the kind, following the key order passed to `fields`.
    auto path = text(*(*found)[0]);
    if (!path) return common::fail(path.error());
    auto kind = text(*(*found)[1]);
    if (!kind) return common::fail(kind.error());
    return Remembered{std::move(*path), std::move(*kind)};
}

}  // namespace

common::Result<Catalog> parse_catalog(std::string_view bytes) {
    auto value = common::parse_json(bytes);
    if (!value) return common::fail(value.error());
    // The top level is itself a one-field record, so both {"recent":[...]} and [[...]] are read.
    auto found = fields(*value, "Catalog", {"recent"});
    if (!found) return common::fail(found.error());
    const json& recent = *(*found)[0];
    if (!recent.is_array()) return common::fail(invalid_type(recent, "a sequence"));
    Catalog catalog;
    for (const json& entry : recent) {
        auto item = remembered(entry);
        if (!item) return common::fail(item.error());
        catalog.recent.push_back(std::move(*item));
    }
    return catalog;
}

std::string catalog_json(const Catalog& catalog) {
    namespace w = common::json;
    std::string out = "{\"recent\":[";
    for (std::size_t i = 0; i < catalog.recent.size(); ++i) {
        if (i) out.push_back(',');
        // append returns `out` itself, so the brace lands before the key. An empty list gives
        // {"recent":[]}.
        w::key(out.append("{"), "path");
        w::string(out, catalog.recent[i].path);
        w::key(out.append(","), "kind");
        w::string(out, catalog.recent[i].kind);
        out.push_back('}');
    }
    out.append("]}");
    return out;
}

}  // namespace engine
