#include "remote/outside_calls.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "common/unicode.hpp"
#include "remote/mysql_lexer.hpp"

namespace remote {
namespace {

constexpr auto kPostgres = std::to_array<std::string_view>({
    // Large objects: import reads a server file into the database, export writes one, and the
    // file stays whatever becomes of the transaction.
    "lo_import",
    "lo_export",
    // adminpack's server file writes.
    "pg_file_write",
    "pg_file_rename",
    "pg_file_unlink",
    "pg_file_sync",
    // dblink runs its statements on a connection of its own, which commits on its own even when
    // it points back at this database.
    "dblink",
    "dblink_exec",
    "dblink_connect",
    "dblink_connect_u",
    "dblink_disconnect",
    "dblink_open",
    "dblink_fetch",
    "dblink_close",
    "dblink_send_query",
    "dblink_get_result",
    "dblink_cancel_query",
    // Signals to other backends: a cancelled or terminated session cannot be given back.
    "pg_cancel_backend",
    "pg_terminate_backend",
    "pg_log_backend_memory_contexts",
    // Replication slots and origins live outside every transaction; a forgotten slot holds WAL
    // on the server for good, and reading a slot's changes consumes them.
    "pg_create_physical_replication_slot",
    "pg_create_logical_replication_slot",
    "pg_copy_physical_replication_slot",
    "pg_copy_logical_replication_slot",
    "pg_drop_replication_slot",
    "pg_replication_slot_advance",
    "pg_logical_slot_get_changes",
    "pg_logical_slot_get_binary_changes",
    "pg_replication_origin_create",
    "pg_replication_origin_drop",
    "pg_replication_origin_advance",
    "pg_replication_origin_session_setup",
    "pg_replication_origin_session_reset",
    "pg_replication_origin_xact_setup",
    "pg_replication_origin_xact_reset",
    // WAL, backup and restore-point control, and messages written straight into the WAL; the
    // older names are those of servers before 10 and 15.
    "pg_switch_wal",
    "pg_switch_xlog",
    "pg_create_restore_point",
    "pg_logical_emit_message",
    "pg_backup_start",
    "pg_backup_stop",
    "pg_start_backup",
    "pg_stop_backup",
    "pg_wal_replay_pause",
    "pg_wal_replay_resume",
    "pg_xlog_replay_pause",
    "pg_xlog_replay_resume",
    // Promotion of a standby.
    "pg_promote",
    // Configuration reload and log rotation act on the whole server at once.
    "pg_reload_conf",
    "pg_rotate_logfile",
    "pg_rotate_logfile_old",
    // Statistics resets are not transactional: the counters are gone at once.
    "pg_stat_reset",
    "pg_stat_reset_shared",
    "pg_stat_reset_single_table_counters",
    "pg_stat_reset_single_function_counters",
    "pg_stat_reset_slru",
    "pg_stat_reset_replication_slot",
    "pg_stat_reset_subscription_stats",
    "pg_stat_statements_reset",
    // Session-level advisory locks outlast the rollback; the transaction-level ones (the _xact_
    // forms) end with it and stay allowed.
    "pg_advisory_lock",
    "pg_advisory_lock_shared",
    "pg_try_advisory_lock",
    "pg_try_advisory_lock_shared",
    "pg_advisory_unlock",
    "pg_advisory_unlock_shared",
    "pg_advisory_unlock_all",
});

// Functions that run SQL handed to them as text. What such a text calls is called all the same,
// so each text is checked as a statement of its own; a function that builds its SQL out of
// several arguments gives nothing to check and is refused. Not here, as they run no text of the
// caller's: cursor_to_xml and cursor_to_xmlschema (they fetch from a cursor, which only a refused
// DECLARE opens) and table_to_xml, schema_to_xml and database_to_xml with their kin (queries of
// their own over quoted names). dblink runs its texts elsewhere and is refused above.
constexpr TextArgument kFirstQuery[] = {{0, "query"}};
constexpr TextArgument kFirstText[] = {{0, ""}};
constexpr TextArgument kSecondOfTwo[] = {{1, "", 2}};
constexpr TextArgument kBothTexts[] = {{0, ""}, {1, ""}};
constexpr auto kQueryText = std::to_array<QueryTextFunction>({
    // The query's rows written out as XML, or the schema of that XML.
    {"query_to_xml", kFirstQuery},
    {"query_to_xmlschema", kFirstQuery},
    {"query_to_xml_and_xmlschema", kFirstQuery},
    // Word statistics over the tsvector column the query returns.
    {"ts_stat", kFirstQuery},
    // ts_rewrite(tsquery, text): its second argument is a query returning the rewrite pairs (the
    // three-argument form takes queries of the tsquery type, not SQL).
    {"ts_rewrite", kSecondOfTwo},
    // tablefunc: crosstab runs its source query, and in its two-text form also its category
    // query (its other second argument is a column count, which is no text).
    {"crosstab", kBothTexts},
    {"crosstab2", kFirstText},
    {"crosstab3", kFirstText},
    {"crosstab4", kFirstText},
    // tablefunc's connectby and xml2's xpath_table put table, column and condition texts into a
    // query of their own.
    {"connectby", {}},
    {"xpath_table", {}},
});

// Settings that change how the server reads a statement's text. The parser reads every text as
// UTF-8 with standard strings, as the session is set up; a statement that changes one of these
// with set_config could have a later text of its own (one handed to a function above) read
// otherwise by the server than it was checked. A rolled-back change does no harm beyond that.
constexpr auto kTextSettings = std::to_array<TextSetting>({
    // Off, backslashes in plain strings become escapes: a string can end elsewhere.
    {"standard_conforming_strings", SettingRule::readonly_mode},
    // Whether \' may stand for a quotation mark inside a string.
    {"backslash_quote", SettingRule::readonly_mode},
    // Every text is sent and read as UTF-8: in another encoding the server would store the
    // bytes of every later statement re-encoded and send back text the program misreads, writes
    // enabled or not.
    {"client_encoding", SettingRule::always},
});

constexpr auto kMysql = std::to_array<std::string_view>({
    // User-level locks belong to the session, not the transaction: ROLLBACK keeps them.
    "GET_LOCK",
    "RELEASE_LOCK",
    "RELEASE_ALL_LOCKS",
});

// The listed name equal to `name`; in any ASCII letter case when `any_case` (the list is then
// written in upper case).
std::optional<std::string_view> find_listed(std::span<const std::string_view> names, std::string_view name,
                                            bool any_case = false) {
    auto it = std::ranges::find_if(
        names, [&](std::string_view listed) { return any_case ? same_word(name, listed) : name == listed; });
    if (it == names.end()) return std::nullopt;
    return *it;
}

}  // namespace

std::optional<std::string_view> outside_transaction_function(Dialect dialect, std::string_view name) {
    if (dialect == Dialect::mysql) return find_listed(kMysql, name, true);
    return find_listed(kPostgres, name);
}

std::span<const std::string_view> outside_transaction_functions(Dialect dialect) {
    if (dialect == Dialect::mysql) return kMysql;
    return kPostgres;
}

std::optional<QueryTextFunction> query_text_function(std::string_view name) {
    auto it = std::ranges::find(kQueryText, name, &QueryTextFunction::name);
    if (it == kQueryText.end()) return std::nullopt;
    return *it;
}

std::optional<TextSetting> text_setting(std::string_view name) {
    // The server compares setting names in any letter case.
    auto it = std::ranges::find(kTextSettings, common::ascii_lower(std::string(name)), &TextSetting::name);
    if (it == kTextSettings.end()) return std::nullopt;
    return *it;
}

}  // namespace remote
