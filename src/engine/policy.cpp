#include "engine/policy.hpp"

#include <array>
#include <string_view>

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

int decide(Policy which, int action, const char* first, const char* second, const char* trigger) {
    const bool write = which == Policy::Write;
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
            return write && !named_in(first, kDeniedPragmas) ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_UPDATE:
            // SQLite 3.40 reports an update of the schema table of its own when a table-valued
            // function (json_each, dbstat, pragma_*) is first used on a connection. A user's
            // update of that table never compiles without writable_schema, which stays denied.
            if (!trigger && equals_lowercased(first, "sqlite_master")) return SQLITE_OK;
            return write ? SQLITE_OK : SQLITE_DENY;
        default:
            return write ? SQLITE_OK : SQLITE_DENY;
    }
}

int authorize_read_only(void*, int action, const char* first, const char* second, const char*, const char* trigger) {
    return decide(Policy::ReadOnly, action, first, second, trigger);
}

int authorize_write(void*, int action, const char* first, const char* second, const char*, const char* trigger) {
    return decide(Policy::Write, action, first, second, trigger);
}

int progress(void* check) { return static_cast<const StopCheck*>(check)->reached() ? 1 : 0; }

}  // namespace

void policy(sqlite3* db, Policy which) {
    sqlite3_set_authorizer(db, which == Policy::Write ? authorize_write : authorize_read_only, nullptr);
}

bool StopCheck::reached() const {
    if (cancel && cancel->load(std::memory_order_acquire)) return true;
    return deadline && std::chrono::steady_clock::now() > *deadline;
}

Policed::Policed(sqlite3* db, Policy which, StopCheck stop) : db_(db), stop_(stop) {
    policy(db_, which);
    sqlite3_progress_handler(db_, kProgressPeriod, progress, &stop_);
}

Policed::~Policed() {
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

}  // namespace engine
