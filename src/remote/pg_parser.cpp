#include "remote/pg_parser.hpp"

#include <pg_query.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "remote/outside_calls.hpp"
#include "remote/pg_nesting.hpp"
#include "remote/pg_query_owned.hpp"

namespace remote {
namespace {

using nlohmann::json;

// The parser's JSON omits every field that holds its default (false, 0, an empty list, the
// first value of an enumeration), so each read names the default it stands for.
const json* field(const json& node, std::string_view name) {
    if (!node.is_object()) return nullptr;
    auto it = node.find(name);
    return it == node.end() ? nullptr : &*it;
}

std::string_view text_field(const json& node, std::string_view name, std::string_view fallback = "") {
    const json* value = field(node, name);
    return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>()) : fallback;
}

bool flag_field(const json& node, std::string_view name) {
    const json* value = field(node, name);
    return value && value->is_boolean() && value->get<bool>();
}

bool has_items(const json& node, std::string_view name) {
    const json* value = field(node, name);
    return value && value->is_array() && !value->empty();
}

// A node is an object with one key, its type name; the value holds its fields.
std::string_view node_type(const json& node) {
    return node.is_object() && node.size() == 1 ? std::string_view(node.begin().key()) : std::string_view();
}

const json& node_body(const json& node) { return node.begin().value(); }

bool body_readonly(const json& select);

// `select` holds the fields of a SelectStmt, which stands for a query and its body at once.
bool query_readonly(const json& select) {
    if (has_items(select, "lockingClause")) return false;
    if (!body_readonly(select)) return false;
    const json* with = field(select, "withClause");
    if (!with) return true;
    const json* ctes = field(*with, "ctes");
    if (!ctes || !ctes->is_array()) return true;
    for (const json& cte : *ctes) {
        if (node_type(cte) != "CommonTableExpr") return false;
        const json* query = field(node_body(cte), "ctequery");
        if (!query || node_type(*query) != "SelectStmt" || !query_readonly(node_body(*query))) return false;
    }
    return true;
}

bool body_readonly(const json& select) {
    if (text_field(select, "op", "SETOP_NONE") != "SETOP_NONE") {
        const json* left = field(select, "larg");
        const json* right = field(select, "rarg");
        return left && right && query_readonly(*left) && query_readonly(*right);
    }
    if (has_items(select, "valuesLists")) return true;
    return field(select, "intoClause") == nullptr;
}

DropObject dropped_object(std::string_view remove_type) {
    if (remove_type == "OBJECT_TABLE") return DropObject::table;
    if (remove_type == "OBJECT_VIEW") return DropObject::view;
    if (remove_type == "OBJECT_INDEX") return DropObject::index;
    return DropObject::other;
}

bool renames_table(const json& rename) {
    std::string_view target = text_field(rename, "renameType", "OBJECT_ACCESS_METHOD");
    // Only ALTER TABLE renames a table constraint; a column's owner is named by its relation type.
    if (target == "OBJECT_TABLE" || target == "OBJECT_TABCONSTRAINT") return true;
    return target == "OBJECT_COLUMN" && text_field(rename, "relationType", "OBJECT_ACCESS_METHOD") == "OBJECT_TABLE";
}

void classify_transaction(const json& body, ParsedStatement& out) {
    std::string_view kind = text_field(body, "kind", "TRANS_STMT_BEGIN");
    if (kind == "TRANS_STMT_BEGIN" || kind == "TRANS_STMT_START") {
        out.kind = StatementKind::begin;
        out.transaction_modes = has_items(body, "options");
    } else if (kind == "TRANS_STMT_COMMIT") {
        out.kind = StatementKind::commit;
        out.chain = flag_field(body, "chain");
    } else if (kind == "TRANS_STMT_ROLLBACK") {
        out.kind = StatementKind::rollback;
        out.chain = flag_field(body, "chain");
    } else if (kind == "TRANS_STMT_ROLLBACK_TO") {
        out.kind = StatementKind::rollback;
        out.to_savepoint = true;
    }
    // SAVEPOINT, RELEASE, PREPARE TRANSACTION, COMMIT/ROLLBACK PREPARED stay unsupported.
}

// The classification of one statement node; `text` is left to the caller.
ParsedStatement classify(const json& node) {
    ParsedStatement out;
    std::string_view type = node_type(node);
    if (type.empty()) return out;
    const json& body = node_body(node);
    if (type == "SelectStmt") {
        out.kind = StatementKind::query;
        out.readonly = query_readonly(body);
    } else if (type == "InsertStmt") {
        out.kind = StatementKind::insert;
    } else if (type == "UpdateStmt") {
        out.kind = StatementKind::update;
    } else if (type == "DeleteStmt") {
        out.kind = StatementKind::remove;
    } else if (type == "TruncateStmt") {
        out.kind = StatementKind::truncate;
    } else if (type == "CreateStmt") {
        out.kind = StatementKind::create_table;
    } else if (type == "CreateTableAsStmt") {
        std::string_view object = text_field(body, "objtype", "OBJECT_ACCESS_METHOD");
        if (object == "OBJECT_TABLE") out.kind = StatementKind::create_table;
        if (object == "OBJECT_MATVIEW") out.kind = StatementKind::create_view;
    } else if (type == "ViewStmt") {
        out.kind = StatementKind::create_view;
    } else if (type == "IndexStmt") {
        out.kind = StatementKind::create_index;
    } else if (type == "AlterTableStmt") {
        if (text_field(body, "objtype", "OBJECT_ACCESS_METHOD") == "OBJECT_TABLE")
            out.kind = StatementKind::alter_table;
    } else if (type == "RenameStmt") {
        if (renames_table(body)) out.kind = StatementKind::alter_table;
    } else if (type == "AlterObjectSchemaStmt") {
        if (text_field(body, "objectType", "OBJECT_ACCESS_METHOD") == "OBJECT_TABLE") {
            out.kind = StatementKind::alter_table;
        }
    } else if (type == "ExplainStmt") {
        const json* inner = field(body, "query");
        ParsedStatement explained = inner ? classify(*inner) : ParsedStatement{};
        out.kind = StatementKind::explain;
        out.peeled = explained.peeled;
        out.readonly = explained.readonly;
        return out;
    } else if (type == "DropStmt") {
        out.kind = StatementKind::drop;
        out.dropped = dropped_object(text_field(body, "removeType", "OBJECT_ACCESS_METHOD"));
    } else if (type == "DropdbStmt" || type == "DropRoleStmt" || type == "DropTableSpaceStmt" ||
               type == "DropSubscriptionStmt" || type == "DropUserMappingStmt" || type == "DropOwnedStmt") {
        out.kind = StatementKind::drop;
        out.dropped = DropObject::other;
    } else if (type == "TransactionStmt") {
        classify_transaction(body, out);
    }
    out.peeled = out.kind;
    return out;
}

// Tree equality that ignores where in the text each node stood.
bool same_tree(const json& a, const json& b) {
    if (a.is_object() && b.is_object()) {
        auto counted = [](const json& node) {
            std::size_t n = 0;
            for (auto it = node.begin(); it != node.end(); ++it) n += it.key() != "location";
            return n;
        };
        if (counted(a) != counted(b)) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            if (it.key() == "location") continue;
            auto other = b.find(it.key());
            if (other == b.end() || !same_tree(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_tree(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

// The statements of the JSON parse tree of `text` (NUL-terminated by the caller).
common::Result<json> parse_tree(const std::string& text) {
    PgQueryOwned<PgQueryParseResult, pg_query_free_parse_result> result(
        new PgQueryParseResult(pg_query_parse(text.c_str())));
    if (result->error) return common::fail(result->error->message);
    // No nesting cap here: check_nesting has already bounded how deep the tree can be.
    json tree = json::parse(result->parse_tree, nullptr, false);
    if (tree.is_discarded()) return common::fail("the parse tree could not be read");
    const json* stmts = field(tree, "stmts");
    if (!stmts || !stmts->is_array()) return json::array();
    return *stmts;
}

// The name a String node holds; empty for any other node.
std::string_view string_node(const json& node) {
    return node_type(node) == "String" ? text_field(node_body(node), "sval") : std::string_view();
}

// The argument of `call` that `wanted` stands for: the one at its position unless named notation
// has begun there, else the one given its name.
const json* argument(const json& call, const TextArgument& wanted) {
    const json* args = field(call, "args");
    if (!args || !args->is_array()) return nullptr;
    if (wanted.in_calls_of != 0 && args->size() != wanted.in_calls_of) return nullptr;
    if (wanted.position < args->size() && node_type((*args)[wanted.position]) != "NamedArgExpr")
        return &(*args)[wanted.position];
    if (wanted.name.empty()) return nullptr;
    for (const json& arg : *args) {
        if (node_type(arg) == "NamedArgExpr" && text_field(node_body(arg), "name") == wanted.name)
            return field(node_body(arg), "arg");
    }
    return nullptr;
}

// What a constant argument holds: a string's text, no text at all (a number, a boolean, a null),
// or, for anything else, nothing that can be known before the server computes it.
struct ConstantText {
    bool known = false;
    std::optional<std::string_view> text;
};
ConstantText constant_text(const json& value) {
    if (node_type(value) != "A_Const") return {};
    const json& constant = node_body(value);
    if (const json* string = field(constant, "sval")) return {true, text_field(*string, "sval")};
    return {true, std::nullopt};
}

// The statements of a query text, when the parser reads them.
std::optional<json> query_text(std::string_view text) {
    std::string owned(text);
    if (!check_nesting(owned)) return std::nullopt;
    auto tree = parse_tree(owned);
    if (!tree) return std::nullopt;
    return std::move(*tree);
}

// What a statement calls that the policy looks at.
struct Calls {
    std::string_view outside;  // a listed function, or a query-text function that cannot be checked
    std::string_view setting;  // a text-reading setting changed in read-only mode's sense
    bool encoding = false;     // a change of client_encoding, or of a setting not named
};

// A set_config call: the setting it changes decides, and one not named as a constant could be any.
void note_setting(const json& call, Calls& calls) {
    const json* name = argument(call, {0, ""});
    if (!name) return;
    ConstantText constant = constant_text(*name);
    if (!constant.known) {
        calls.encoding = true;
        return;
    }
    if (!constant.text) return;  // a null name changes nothing
    auto setting = text_setting(*constant.text);
    if (!setting) return;
    if (setting->rule == SettingRule::always)
        calls.encoding = true;
    else if (calls.setting.empty())
        calls.setting = setting->name;
}

// Every call of the statement the policy looks at, anywhere in its tree (subqueries, CTEs,
// VALUES lists, FROM items), by its last name part so that any schema is covered; also the field
// selections "(x).f" and "alias.f", which the server reads as the call f(x) or f(alias) when the
// row has no field f, and the calls inside a query handed to a function as text. A field
// selection's argument is a row, never a constant text, so a query-text function selected that
// way cannot be checked. The walk keeps its own stack, as trees can be thousands of levels deep.
Calls calls_of(const json& stmt) {
    Calls calls;
    std::vector<const json*> pending{&stmt};
    std::deque<json> inner;  // the trees of query texts, alive until the walk ends
    auto listed = [](std::string_view name) {
        return outside_transaction_function(Dialect::postgres, name).value_or(std::string_view());
    };
    auto note_outside = [&](std::string_view name) {
        if (calls.outside.empty()) calls.outside = name;
    };
    auto note_selection = [&](const json& name) {
        if (auto found = listed(string_node(name)); !found.empty()) note_outside(found);
        if (auto runner = query_text_function(string_node(name))) note_outside(runner->name);
    };
    while (!pending.empty()) {
        const json& node = *pending.back();
        pending.pop_back();
        if (!node.is_object() && !node.is_array()) continue;
        std::string_view type = node_type(node);
        if (type == "FuncCall") {
            const json& call = node_body(node);
            const json* names = field(call, "funcname");
            std::string_view name = names && names->is_array() && !names->empty() ? string_node(names->back()) : "";
            if (auto found = listed(name); !found.empty()) note_outside(found);
            if (name == "set_config") note_setting(call, calls);
            if (auto runner = query_text_function(name)) {
                if (runner->texts.empty()) note_outside(runner->name);
                for (const TextArgument& wanted : runner->texts) {
                    const json* value = argument(call, wanted);
                    if (!value) continue;
                    ConstantText constant = constant_text(*value);
                    if (!constant.known) {
                        note_outside(runner->name);
                        continue;
                    }
                    if (!constant.text) continue;
                    auto tree = query_text(*constant.text);
                    if (!tree) note_outside(runner->name);
                    else pending.push_back(&inner.emplace_back(std::move(*tree)));
                }
            }
        } else if (type == "A_Indirection") {
            const json* parts = field(node_body(node), "indirection");
            if (parts && parts->is_array()) {
                for (const json& part : *parts) note_selection(part);
            }
        } else if (type == "ColumnRef") {
            // A name of one part is a column or a whole row; only a qualified one can select.
            const json* names = field(node_body(node), "fields");
            if (names && names->is_array() && names->size() > 1) note_selection(names->back());
        }
        for (const json& child : node) pending.push_back(&child);
    }
    return calls;
}

// The deparser's text of the one statement in `text`, or nothing when it cannot print it.
std::optional<std::string> deparse(const std::string& text) {
    PgQueryOwned<PgQueryProtobufParseResult, pg_query_free_protobuf_parse_result> parsed(
        new PgQueryProtobufParseResult(pg_query_parse_protobuf(text.c_str())));
    if (parsed->error) return std::nullopt;
    PgQueryOwned<PgQueryDeparseResult, pg_query_free_deparse_result> printed(
        new PgQueryDeparseResult(pg_query_deparse_protobuf(parsed->parse_tree)));
    if (printed->error || !printed->query) return std::nullopt;
    return std::string(printed->query);
}

common::Result<std::string> print_statement(const std::string& sql, const json& raw, std::size_t number) {
    std::string unchanged = unprintable_statement(number);
    const json* location = field(raw, "stmt_location");
    const json* length = field(raw, "stmt_len");
    const json* stmt = field(raw, "stmt");
    std::size_t start = location && location->is_number_unsigned() ? location->get<std::size_t>() : 0;
    std::size_t count = length && length->is_number_unsigned() ? length->get<std::size_t>() : 0;
    if (!stmt || start > sql.size()) return common::fail(unchanged);
    auto printed = deparse(count == 0 ? sql.substr(start) : sql.substr(start, count));
    if (!printed) return common::fail(unchanged);
    auto again = parse_tree(*printed);
    if (!again || again->size() != 1) return common::fail(unchanged);
    const json* reparsed = field((*again)[0], "stmt");
    if (!reparsed || !same_tree(*reparsed, *stmt)) return common::fail(unchanged);
    return std::move(*printed);
}

}  // namespace

common::Result<std::vector<ParsedStatement>> parse_postgres(std::string_view sql) {
    // The grammar reads a C string: a NUL would silently end the text early.
    if (sql.find('\0') != std::string_view::npos) return common::fail("NUL characters are not supported");
    std::string text(sql);
    if (auto nesting = check_nesting(text); !nesting) return common::fail(nesting.error());
    std::vector<ParsedStatement> out;
    auto parsed = on_parser_stack([&]() -> common::Status {
        auto stmts = parse_tree(text);
        if (!stmts) return common::fail(stmts.error());
        out.reserve(stmts->size());
        for (const json& raw : *stmts) {
            const json* stmt = field(raw, "stmt");
            ParsedStatement statement = stmt ? classify(*stmt) : ParsedStatement{};
            if (stmt) {
                Calls calls = calls_of(*stmt);
                statement.outside_call = calls.outside;
                statement.text_setting = calls.setting;
                statement.encoding_change = calls.encoding;
            }
            auto printed = print_statement(text, raw, out.size() + 1);
            if (!printed) return common::fail(printed.error());
            statement.text = std::move(*printed);
            out.push_back(std::move(statement));
        }
        return {};
    });
    if (!parsed) return common::fail(parsed.error());
    return out;
}

std::optional<std::size_t> count_postgres(std::string_view sql) {
    std::string text(sql);
    PgQueryOwned<PgQuerySplitResult, pg_query_free_split_result> split(
        new PgQuerySplitResult(pg_query_split_with_scanner(text.c_str())));
    if (split->error || split->n_stmts < 0) return std::nullopt;
    return static_cast<std::size_t>(split->n_stmts);
}

}  // namespace remote
