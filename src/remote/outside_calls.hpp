#pragma once
// Server functions whose effects outlive the transaction that calls them. Read-only mode encloses
// a query in a read-only transaction and rolls it back, which undoes what the query changed in
// that transaction, but not what these functions do outside it (server files, other connections
// and sessions, replication, WAL, settings, statistics, the session's own locks); so read-only
// mode refuses to send a call to any of them.
//
// Only calls written in the statement (or in a query text it hands to a function) are seen: a
// listed function called from inside a view or a user's own function is not.
#include <optional>
#include <string_view>

#include "remote/parsed_statement.hpp"

namespace remote {

// The listed name of `name` when the dialect's server would run one of those functions for it,
// whatever schema the call names. PostgreSQL names arrive folded by the parser, so they compare
// exactly (a quoted "PG_SWITCH_WAL" is another function); MySQL compares function names in any
// letter case, as its server does.
std::optional<std::string_view> outside_transaction_function(Dialect dialect, std::string_view name);

// The listed name of `name` when it is a PostgreSQL function that runs a query handed to it as
// text (query_to_xml and its kin, ts_stat): a call written inside that text is a call all the
// same, so the text is checked as a statement of its own, and refused when it cannot be read.
std::optional<std::string_view> query_text_function(std::string_view name);

}  // namespace remote
