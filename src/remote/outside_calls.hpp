#pragma once
// Server functions whose effects outlive the transaction that calls them. Read-only mode encloses
// a query in a read-only transaction and rolls it back, which undoes what the query changed in
// that transaction, but not what these functions do outside it (server files, other connections
// and sessions, replication, WAL, settings, statistics, the session's own locks); so read-only
// mode refuses to send a call to any of them.
//
// Only calls written in the statement (or in a query text it hands to a function) are seen: a
// listed function called from inside a view or a user's own function is not.
//
// The lists, each entry with its reason, are kept in outside_calls.cpp.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "remote/parsed_statement.hpp"

namespace remote {

// The listed name of `name` when the dialect's server would run one of those functions for it,
// whatever schema the call names. PostgreSQL names arrive folded by the parser, so they compare
// exactly (a quoted "PG_SWITCH_WAL" is another function); MySQL compares function names in any
// letter case, as its server does.
std::optional<std::string_view> outside_transaction_function(Dialect dialect, std::string_view name);
// Every listed name of the dialect, in list order (MySQL's in upper case).
std::span<const std::string_view> outside_transaction_functions(Dialect dialect);

// An argument of a function that holds a query text: its position (from 0), its parameter name
// for named notation (empty when the function names none), and the number of arguments of the
// form that takes it (0: any form).
struct TextArgument {
    std::size_t position;
    std::string_view name;
    std::size_t in_calls_of = 0;
};

// A PostgreSQL function that runs a query handed to it as text: a call written inside that text
// is a call all the same, so each text is checked as a statement of its own, and refused when it
// cannot be read. `texts` is empty for a function that builds its query out of its arguments,
// which read-only mode refuses outright.
struct QueryTextFunction {
    std::string_view name;
    std::span<const TextArgument> texts;
};
std::optional<QueryTextFunction> query_text_function(std::string_view name);

// A PostgreSQL setting that changes how the server reads a statement's text, which set_config
// may not change: in read-only mode, or `always` (also with writes enabled).
enum class SettingRule { readonly_mode, always };
struct TextSetting {
    std::string_view name;
    SettingRule rule;
};
std::optional<TextSetting> text_setting(std::string_view name);

}  // namespace remote
