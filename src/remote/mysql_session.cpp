/*
 * Reads the session's sql_mode and three character-set variables in one query. If any character
 * set is not utf8mb4, it sends SET NAMES utf8mb4 and reads them all again; a second mismatch fails
 * with the offending setting named. The answer is whether sql_mode lists ANSI_QUOTES.
 */
#include "remote/mysql_session.hpp"

#include <array>
#include <ranges>

namespace remote {
namespace {

// Same order as the SELECT's columns after sql_mode; read_settings copies the row into charsets by
// position.
constexpr auto kCharsetSettings =
    std::to_array<std::string_view>({"character_set_client", "character_set_connection", "character_set_results"});

struct Settings {
    std::string sql_mode;
    // In the order of kCharsetSettings; none for a NULL (results sent as stored).
    std::array<std::optional<std::string>, kCharsetSettings.size()> charsets;
};

Attempt<Settings> read_settings(Connection& connection, Deadline deadline) {
    auto rows = query_rows(connection,
                           "SELECT @@SESSION.sql_mode, @@SESSION.character_set_client, "
                           "@@SESSION.character_set_connection, @@SESSION.character_set_results",
                           deadline);
    if (!rows) return std::unexpected(rows.error());
    // A missing result, or anything other than one row of 1 + 3 = 4 columns, fails.
    if (!*rows || (*rows)->size() != 1 || (**rows)[0].size() != 1 + kCharsetSettings.size())
        return failure("unexpected result shape");
    const TextRow& row = (**rows)[0];
    // A NULL sql_mode becomes empty, so has_mode finds no mode in it.
    Settings settings{row[0].value_or(""), {}};
    std::ranges::copy(row | std::views::drop(1), settings.charsets.begin());
    return settings;
}

// The first character set that is not utf8mb4, as "name is value".
std::optional<std::string> other_charset(const Settings& settings) {
    for (std::size_t i = 0; i < kCharsetSettings.size(); ++i) {
        const auto& value = settings.charsets[i];
        // A NULL value is unequal to "utf8mb4", so it counts as another set and prints as, for
        // example, "character_set_results is NULL".
        if (value == "utf8mb4") continue;
        return std::string(kCharsetSettings[i]) + " is " + value.value_or("NULL");
    }
    return std::nullopt;
}

bool has_mode(std::string_view modes, std::string_view wanted) {
    // Modes match whole and exact between commas: "STRICT_ALL_TABLES,ANSI_QUOTES" holds
    // ANSI_QUOTES, but "ANSI" does not.
    for (auto part : modes | std::views::split(',')) {
        if (std::string_view(part.begin(), part.end()) == wanted) return true;
    }
    return false;
}

}  // namespace

Attempt<bool> settle_mysql_session(Connection& connection, Deadline deadline) {
    auto settings = read_settings(connection, deadline);
    if (!settings) return std::unexpected(settings.error());
    if (other_charset(*settings)) {
        if (auto set = query_rows(connection, "SET NAMES utf8mb4", deadline); !set) return std::unexpected(set.error());
        // Read again to confirm that SET NAMES took hold rather than trusting its success.
        settings = read_settings(connection, deadline);
        if (!settings) return std::unexpected(settings.error());
        if (auto other = other_charset(*settings)) {
            return failure("after SET NAMES utf8mb4 the server still has this session's " + *other +
                           ", and remote text is sent and read as UTF-8 only. Have the "
                           "server's init_connect and character set settings leave this user utf8mb4.");
        }
    }
    return has_mode(settings->sql_mode, "ANSI_QUOTES");
}

}  // namespace remote
