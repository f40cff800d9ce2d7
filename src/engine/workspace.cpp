/*
 * Keeps the open sources under ids derived from their resolved paths, plus the recent-file list
 * saved as sources.json. open resolves the path and refuses a path that is not UTF-8. It answers
 * an already open source unchanged; otherwise it builds a Source, opening and checking a SQLite
 * connection when needed. It then puts the path at the front of the recent list, saves the list,
 * and registers the source. The source map and the catalogue each have a lock. A source's
 * connection is only ever tried, so busy sources get a refusal. Its interrupt handle has a lock of
 * its own, so cancel reaches a connection that a running query holds.
 */
#include "engine/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/crypto.hpp"
#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/state_file.hpp"
#include "common/utf8.hpp"
#include "engine/catalog.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;
using common::fail;

constexpr const char* kCatalogFile = "sources.json";
constexpr const char* kAnalysisFile = "Analysis.sqlite";
constexpr const char* kBusyQuitting = "Cancel or finish the running database operation before quitting.";

// Lossy text is used for display and for ids. open refuses paths that are not UTF-8, so an open
// source's id always comes from its exact path text.
std::string path_text(const fs::path& path) { return common::lossy_utf8(path.native()); }

// Any stat failure counts as missing. analysis then calls create, whose O_EXCL open fails if the
// file does exist.
bool exists_by_metadata(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Paths are at most 4 KiB, so forty entries stay far below the bound even fully escaped.
constexpr std::size_t kMaxCatalogBytes = 4 << 20;

// Synced before the rename like every other save: after a crash or a power loss the list is the
// old one or the new one, never a damaged file that stops the next start.
common::Status write_catalog(const fs::path& directory, const Catalog& catalog) {
    return common::write_state_file(directory / kCatalogFile, catalog_json(catalog), 0666);
}

// Anything that is not csv, tsv or sql is treated as SQLite. For example, a .txt file is opened as
// a database and then refused by read_schema_count.
Source::Kind kind_of(const fs::path& canonical) {
    const std::string ext = common::extension(canonical);
    if (ext == "csv" || ext == "tsv") return Source::Kind::Csv;
    if (ext == "sql") return Source::Kind::Sql;
    return Source::Kind::Sqlite;
}

// Fails with the statement's error when the file is not a database SQLite can read.
common::Status read_schema_count(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    // The count is only a probe: a file that is not a readable database fails in prepare or step.
    // The status stays empty only when a row comes back.
    int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    common::Status status;
    if (rc != SQLITE_ROW) status = fail(sqlite_error(db));
    // Runs on every path; finalizing a null statement is a no-op in SQLite.
    sqlite3_finalize(stmt);
    return status;
}

common::Result<std::string> session_token() {
    // A fresh token is made each time a source is opened, so reopening a file gives it a new
    // session.
    auto bytes = common::random_bytes(16);
    if (!bytes) return fail(bytes.error());
    return common::base64(*bytes);
}

// A new file's user_version marks it as made by us. The file already exists (created
// exclusively), so this connection never creates anything; it gets a plain absolute path.
common::Status initialise_database(const fs::path& path) {
    std::error_code ec;
    // Absolute rather than canonical, since the file has just been created by create.
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return fail(common::os_error_text(ec));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(absolute.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owns the handle on every path. SQLite can return a handle even when the open fails, and then
    // that handle carries the message.
    Connection connection(raw);
    if (rc != SQLITE_OK) return fail(raw ? sqlite_error(raw) : sqlite3_errstr(rc));
    // create calls this only on the empty file it has just created exclusively.
    if (sqlite3_exec(raw, "PRAGMA user_version=1;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(sqlite_error(raw));
    return {};
}

}  // namespace

const char* kind_name(Source::Kind kind) {
    switch (kind) {
        case Source::Kind::Sqlite: return "sqlite";
        case Source::Kind::Csv: return "csv";
        case Source::Kind::Sql: return "sql";
    }
    // Reached only for a value outside the three enumerators.
    return "sqlite";
}

// 24 hex digits are 96 bits of the hash. The same path text always gives the same id, so reopen
// can match recent entries by recomputing it.
std::string source_id(const fs::path& canonical) { return common::sha256_hex(path_text(canonical)).substr(0, 24); }

common::Result<records::SourceInfo> Source::info() const {
    auto access = grant.lock();
    if (!access) return fail(access.error());
    // The grant is copied under its lock, and the lock is released before the record is built.
    const AiGrant copy = **access;
    return records::SourceInfo{source_id(path),
                      common::file_name(path),
                      path_text(path),
                      kind_name(kind),
                      sqlite && sqlite->writable.load(),
                      copy.schema,
                      copy.rows,
                      revision.load(),
                      session};
}

Workspace::Workspace(fs::path directory, Catalog catalog)
    : directory_(std::move(directory)), catalog_(std::in_place, std::move(catalog)) {}

common::Result<std::shared_ptr<Workspace>> Workspace::create_new(const fs::path& directory) {
    std::error_code ec;
    // A directory that already exists is not an error.
    fs::create_directories(directory, ec);
    if (ec) return fail("Could not create " + path_text(directory) + ": " + common::os_error_text(ec));
    Catalog catalog;
    const fs::path file = directory / kCatalogFile;
    auto bytes = common::read_state_file(file, kMaxCatalogBytes);
    if (!bytes) return fail(common::state_file_refusal(bytes.error(), file));
    // An empty optional means there is no file yet, so the list starts empty. A file that fails to
    // parse stops startup with the refusal instead of being overwritten.
    if (*bytes) {
        auto parsed = parse_catalog(**bytes);
        if (!parsed) return fail(common::state_file_refusal("Could not restore recent files: " + parsed.error(), file));
        catalog = std::move(*parsed);
    }
    return std::make_shared<Workspace>(directory, std::move(catalog));
}

common::Result<records::SourceInfo> Workspace::open(const fs::path& path, bool writable) {
    auto resolved = common::canonical(path);
    if (!resolved) return fail("Could not open " + path_text(path) + ": " + resolved.error());
    const fs::path canonical = std::move(*resolved);
    // The recent list and ids hold the path as text; a lossy copy would name another file.
    if (auto utf8 = common::validate_utf8(canonical.native()); !utf8)
        return fail("Could not open " + path_text(path) + ": " + utf8.error());

    // The id is computed from the resolved path, so the duplicate check compares resolved paths.
    const std::string id = source_id(canonical);
    {
        auto map = sources_.lock();
        if (!map) return fail(map.error());
        // An already open source is answered as it is and writable is ignored; analysis relies on
        // this.
        if (const auto it = (*map)->find(id); it != (*map)->end()) return it->second->info();
    }

    auto source = std::make_shared<Source>();
    source->path = canonical;
    source->kind = kind_of(canonical);
    if (source->kind == Source::Kind::Sqlite) {
        // The connection opens in the requested mode and is kept only after the schema probe
        // succeeds; on failure it is dropped here.
        auto connection = open_connection(canonical, writable);
        if (!connection) return fail(connection.error());
        if (auto readable = read_schema_count(connection->get()); !readable)
            return fail("This file is not a readable SQLite database: " + readable.error());
        source->sqlite = std::make_unique<SqliteData>();
        source->sqlite->writable.store(writable);
        **source->sqlite->interrupt.lock() = connection->get();
        **source->sqlite->connection.try_lock() = std::move(*connection);
    }
    auto session = session_token();
    if (!session) return fail(session.error());
    source->session = std::move(*session);
    auto info = source->info();
    if (!info) return fail(info.error());

    {
        auto catalog = catalog_.lock();
        if (!catalog) return fail(catalog.error());
        auto& recent = (*catalog)->recent;
        // Any older entry for the same path is removed, the path goes first, and the list is cut
        // to kRecentLimit. The list is saved before the source is registered, so a failed save
        // leaves the source unopened.
        std::erase_if(recent, [&](const Remembered& entry) { return fs::path(entry.path) == canonical; });
        recent.insert(recent.begin(), Remembered{path_text(canonical), kind_name(source->kind)});
        if (recent.size() > kRecentLimit) recent.resize(kRecentLimit);
        if (auto written = write_catalog(directory_, **catalog); !written) return fail(written.error());
    }

    auto map = sources_.lock();
    if (!map) return fail(map.error());
    (**map)[id] = std::move(source);
    return info;
}

common::Result<records::SourceInfo> Workspace::create(const fs::path& path) {
    const std::string ext = common::extension(path);
    if (ext != "sqlite" && ext != "sqlite3" && ext != "db")
        return fail("Choose a database filename ending in .sqlite, .sqlite3 or .db.");
    // O_EXCL makes an existing file a refusal, so create never overwrites a file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail("Choose a new database filename: " + common::last_os_error());
    ::close(fd);

    auto opened = [&]() -> common::Result<records::SourceInfo> {
        if (auto initialised = initialise_database(path); !initialised) return fail(initialised.error());
        return open(path, true);
    }();
    if (!opened) {
        std::error_code ignored;
        // Only the file this call has just created is removed; a failure to remove it is ignored.
        fs::remove(path, ignored);
    }
    return opened;
}

common::Result<records::SourceInfo> Workspace::analysis() {
    const fs::path path = directory_ / kAnalysisFile;
    auto info = exists_by_metadata(path) ? open(path, true) : create(path);
    // An already open read-only source comes back unchanged from open, so it still needs switching
    // to writable.
    if (!info || info->writable) return info;
    // It was already open read-only, so the open above answered with that source unchanged.
    return writable(info->id, true);
}

common::Result<records::SourceInfo> Workspace::reopen(std::string_view id) {
    std::string path;
    {
        auto catalog = catalog_.lock();
        if (!catalog) return fail(catalog.error());
        const auto& recent = (*catalog)->recent;
        // Each stored path is hashed again until one gives the requested id.
        const auto it = std::find_if(recent.begin(), recent.end(),
                                     [&](const Remembered& entry) { return source_id(entry.path) == id; });
        if (it == recent.end()) return fail("This file is no longer in recent files. Use Open file to locate it.");
        path = it->path;
    }
    const auto analysis_path = common::canonical(directory_ / kAnalysisFile);
    const auto entry_path = common::canonical(path);
    // The workspace's own analysis file always goes through analysis(), which opens it writable.
    // Every other file reopens read-only.
    if (analysis_path && entry_path && *analysis_path == *entry_path) return analysis();
    return open(path, false);
}

common::Result<std::vector<records::SourceInfo>> Workspace::recent() {
    auto catalog = catalog_.lock();
    if (!catalog) return fail(catalog.error());
    std::vector<records::SourceInfo> list;
    for (const Remembered& entry : (*catalog)->recent) {
        const fs::path path(entry.path);
        // Recent entries report no state: not writable, no grants, revision 0 and an empty
        // session.
        list.push_back(records::SourceInfo{source_id(path), common::file_name(path), entry.path, entry.kind, false, false, false,
                                  0, ""});
    }
    return list;
}

common::Result<std::vector<records::SourceInfo>> Workspace::sources(bool ai_only) {
    auto map = sources_.lock();
    if (!map) return fail(map.error());
    std::vector<records::SourceInfo> list;
    for (const auto& [id, source] : **map) {
        auto info = source->info();
        if (!info) return fail(info.error());
        // With ai_only, only sources that grant schema access are listed.
        if (!ai_only || info->mcp_schema) list.push_back(std::move(*info));
    }
    return list;
}

common::Result<std::shared_ptr<Source>> Workspace::source(std::string_view id) {
    auto map = sources_.lock();
    if (!map) return fail(map.error());
    const auto it = (*map)->find(id);
    if (it == (*map)->end()) return fail(kSourceNotOpen);
    // A shared pointer, so a caller keeps the Source alive even if close removes it meanwhile.
    return it->second;
}

common::Status Workspace::close(std::string_view id) {
    auto source = this->source(id);
    if (!source) return fail(source.error());
    if (const auto& sqlite = (*source)->sqlite) {
        auto connection = sqlite->connection.try_lock();
        if (!connection) return fail("Cancel the running operation before closing this database.");
        // A source is never closed mid-query or mid-transaction.
        if (!(*connection)->autocommit())
            return fail("Commit or roll back the open transaction before closing this database.");
    }
    {
        auto grant = (*source)->grant.lock();
        if (!grant) return fail(grant.error());
        **grant = AiGrant{};
    }
    auto map = sources_.lock();
    if (!map) return fail(map.error());
    // Looked up again because the map was unlocked between the two lookups.
    if (const auto it = (*map)->find(id); it != (*map)->end()) (*map)->erase(it);
    return {};
}

common::Result<records::SourceInfo> Workspace::writable(std::string_view id, bool enabled) {
    auto source = this->source(id);
    if (!source) return fail(source.error());
    const auto& sqlite = (*source)->sqlite;
    if (!sqlite) return fail("Choose a SQLite database.");
    {
        // The connection stays held through the swap, so nothing can run on the old connection
        // while it is replaced.
        auto connection = sqlite->connection.try_lock();
        if (!connection) return fail("Wait for the current database operation to finish.");
        if (!(*connection)->autocommit())
            return fail("Commit or roll back the open transaction before changing write access.");
        // The new connection is opened before the old one is given up; if the open fails, the old
        // connection stays.
        auto replacement = open_connection((*source)->path, enabled);
        if (!replacement) return fail(replacement.error());
        {
            // Swapped before the old connection closes: interrupting a closed handle is undefined.
            auto interrupt = sqlite->interrupt.lock();
            if (!interrupt) return fail(interrupt.error());
            **interrupt = replacement->get();
        }
        **connection = std::move(*replacement);
        sqlite->writable.store(enabled);
        (*source)->revision.fetch_add(1);
    }
    return (*source)->info();
}

common::Result<records::SourceInfo> Workspace::grant(std::string_view id, bool schema, bool rows) {
    auto source = this->source(id);
    if (!source) return fail(source.error());
    if (!(*source)->sqlite) return fail("Import CSV into SQLite before exposing it to an AI app.");
    {
        auto grant = (*source)->grant.lock();
        if (!grant) return fail(grant.error());
        **grant = AiGrant{schema, schema && rows};
    }
    return (*source)->info();
}

namespace {

common::Status cancel_source(Source& source) {
    // The flag is raised before the interrupt, so code that sees the interrupt can also find the
    // flag.
    source.cancel.store(true, std::memory_order_release);
    if (const auto& sqlite = source.sqlite) {
        auto interrupt = sqlite->interrupt.lock();
        if (!interrupt) return fail(interrupt.error());
        // Uses the interrupt lock, not the connection lock, so it reaches a connection that a
        // running query holds.
        sqlite3_interrupt(**interrupt);
    }
    return {};
}

}  // namespace

common::Status Workspace::cancel(std::string_view id) {
    auto source = this->source(id);
    if (!source) return fail(source.error());
    return cancel_source(**source);
}

common::Status Workspace::cancel_all() {
    auto map = sources_.lock();
    if (!map) return fail(map.error());
    common::Status outcome;
    for (const auto& [id, source] : **map)
        if (auto cancelled = cancel_source(*source); !cancelled) outcome = cancelled;
    return outcome;
}

common::Status Workspace::can_quit() {
    // Any file write counted by FileWriting blocks quitting, as do a busy connection and an open
    // transaction.
    if (file_writes_.load(std::memory_order_acquire) > 0) return fail(kBusyQuitting);
    auto map = sources_.lock();
    if (!map) return fail(map.error());
    for (const auto& [id, source] : **map) {
        if (!source->sqlite) continue;
        auto connection = source->sqlite->connection.try_lock();
        if (!connection) return fail(kBusyQuitting);
        if (!(*connection)->autocommit()) return fail("Commit or roll back open transactions before quitting.");
    }
    return {};
}

}  // namespace engine
