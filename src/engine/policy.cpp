#include "engine/policy.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {
namespace {

constexpr int kProgressPeriod = 1000;

bool equals_lowercased(const char* name, std::string_view lower) {
    if (!name) return false;
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        if (i == lower.size()) return false;
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return i == lower.size();
}

template <std::size_t N>
bool named_in(const char* name, const std::array<std::string_view, N>& names) {
    for (std::string_view candidate : names)
        if (equals_lowercased(name, candidate)) return true;
    return false;
}

// Functions that reach the file system, load code or run SQL text of their own.
constexpr std::array<std::string_view, 5> kDeniedFunctions = {"eval", "readfile", "writefile", "load_extension",
                                                             "fts3_tokenizer"};
// Pragmas that move files or let the schema table be edited by hand.
constexpr std::array<std::string_view, 3> kDeniedPragmas = {"temp_store_directory", "data_store_directory",
                                                           "writable_schema"};

// Pragmas the full-text modules query while connecting or searching (FTS5 the data version,
// FTS3/4 the page size); only their reading form, which sets nothing.
constexpr std::array<std::string_view, 2> kModulePragmas = {"data_version", "page_size"};

int authorize(void* policed, int action, const char* first, const char* second, const char* schema,
              const char* trigger) {
    return static_cast<const Policed*>(policed)->decide(action, first, second, schema, trigger);
}

// The connection's shadow tables, as `PRAGMA table_list` classes them.
std::vector<std::pair<std::string, std::string>> shadow_tables(sqlite3* db) {
    std::vector<std::pair<std::string, std::string>> found;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT schema, name FROM pragma_table_list WHERE type = 'shadow'", -1, &statement,
                           nullptr) == SQLITE_OK) {
        // A schema that cannot be read leaves the list short; the user's statement then
        // fails on that same schema with SQLite's own message.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* schema = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
            if (schema && name) found.emplace_back(schema, name);
        }
    }
    sqlite3_finalize(statement);
    return found;
}

int progress(void* check) { return static_cast<const StopCheck*>(check)->reached() ? 1 : 0; }

}  // namespace

bool StopCheck::reached() const {
    if (cancel && cancel->load(std::memory_order_acquire)) return true;
    return deadline && std::chrono::steady_clock::now() > *deadline;
}

Policed::Policed(sqlite3* db, Policy which, StopCheck stop) : db_(db), which_(which), stop_(stop) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive_before_);
    if (which_ == Policy::ReadOnly) {
        shadows_ = shadow_tables(db_);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    }
    sqlite3_set_authorizer(db_, authorize, this);
    sqlite3_progress_handler(db_, kProgressPeriod, progress, &stop_);
}

Policed::~Policed() {
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, defensive_before_, nullptr);
}

bool Policed::shadow(const char* schema, const char* table) const {
    if (!schema || !table) return false;
    for (const auto& [owner, name] : shadows_)
        if (owner == schema && name == table) return true;
    return false;
}

int Policed::decide(int action, const char* first, const char* second, const char* schema,
                    const char* trigger) const {
    const bool write = which_ == Policy::Write;
    switch (action) {
        case SQLITE_READ:
        case SQLITE_SELECT:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
            return SQLITE_DENY;
        case SQLITE_FUNCTION:
            return named_in(second, kDeniedFunctions) ? SQLITE_DENY : SQLITE_OK;
        case SQLITE_PRAGMA:
            if (write) return named_in(first, kDeniedPragmas) ? SQLITE_DENY : SQLITE_OK;
            return !second && named_in(first, kModulePragmas) ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_UPDATE:
            // SQLite 3.40 reports an update of the schema table of its own when a table-valued
            // function (json_each, dbstat, pragma_*) is first used on a connection. A user's
            // update of that table never compiles without writable_schema, which stays denied.
            if (!trigger && equals_lowercased(first, "sqlite_master")) return SQLITE_OK;
            [[fallthrough]];
        case SQLITE_INSERT:
        case SQLITE_DELETE:
            return write || shadow(schema, first) ? SQLITE_OK : SQLITE_DENY;
        default:
            return write ? SQLITE_OK : SQLITE_DENY;
    }
}

}  // namespace engine
