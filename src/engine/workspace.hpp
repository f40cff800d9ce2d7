#pragma once
// The local workspace: open sources under their ids, the recent-file list ("sources.json"),
// write modes, AI grants, cancel flags and change counters.
//
// Each concern's operations live in a file of their own (execute.cpp, schema.cpp, ...);
// the types they take are declared in those concerns' headers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "engine/connection.hpp"
#include "engine/csv_page_index.hpp"
#include "records/records.hpp"

namespace engine {

struct CsvOptions;
struct CsvPreview;
struct ImportColumn;
struct CsvEdit;

inline constexpr const char* kSourceNotOpen = "This source is not open. Open it again from Explorer.";

struct AiGrant {
    bool schema = false;
    bool rows = false;
};

// State of a SQLite source: its main connection (only ever tried), the handle that interrupts
// whatever that connection runs, and whether it is read-write.
struct SqliteData {
    common::TryGuarded<Connection> connection;
    common::Guarded<sqlite3*> interrupt;
    std::atomic<bool> writable{false};
};

struct Source {
    enum class Kind { Sqlite, Csv, Sql };

    std::unique_ptr<SqliteData> sqlite;  // null for CSV and `.sql` sources
    std::filesystem::path path;          // canonical
    Kind kind = Kind::Sqlite;
    std::string session;
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> revision{0};
    mutable common::Guarded<AiGrant> grant;  // `info` reads it
    common::Guarded<CsvPageIndex> pages;     // CSV sources: where records begin, for later pages

    common::Result<records::SourceInfo> info() const;
};

// Marks one file write of ours (an edited copy, a saved query, an export, an import) as running
// for as long as it lives, so that quitting is refused until the write has finished or been
// undone; a process ended half way would leave the temporary file behind.
class FileWriting {
public:
    FileWriting(std::atomic<int>& running, const std::function<void()>& started) : running_(running) {
        running_.fetch_add(1, std::memory_order_acq_rel);
        if (started) started();
    }
    ~FileWriting() { running_.fetch_sub(1, std::memory_order_acq_rel); }
    FileWriting(const FileWriting&) = delete;
    FileWriting& operator=(const FileWriting&) = delete;

private:
    std::atomic<int>& running_;
};

// "sqlite", "csv" or "sql": the kind as records and "sources.json" name it.
const char* kind_name(Source::Kind kind);

struct Remembered {
    std::string path;
    std::string kind;  // as stored, so a list written by another version reads unchanged
};

struct Catalog {
    std::vector<Remembered> recent;  // newest first
};

class Workspace {
public:
    // Creates the directory if missing and restores "sources.json".
    static common::Result<std::shared_ptr<Workspace>> create_new(const std::filesystem::path& directory);

    common::Result<records::SourceInfo> open(const std::filesystem::path& path, bool writable);
    common::Result<records::SourceInfo> create(const std::filesystem::path& path);
    common::Result<records::SourceInfo> analysis();
    common::Result<records::SourceInfo> reopen(std::string_view id);
    common::Result<std::vector<records::SourceInfo>> recent();
    common::Result<std::vector<records::SourceInfo>> sources(bool ai_only);
    common::Result<std::shared_ptr<Source>> source(std::string_view id);
    common::Status close(std::string_view id);
    common::Result<records::SourceInfo> writable(std::string_view id, bool enabled);
    common::Result<records::SourceInfo> grant(std::string_view id, bool schema, bool rows);
    common::Status cancel(std::string_view id);
    // Cancels whatever runs on any source, as `cancel` does for one; the AI-app's run is not
    // touched.
    common::Status cancel_all();
    common::Status can_quit();

    // Running SQL and reading schemas.
    common::Result<records::QueryResult> execute(std::string_view id, std::string_view sql, std::uint64_t offset,
                                        bool read_only, bool ai);
    common::Result<std::vector<records::SchemaObject>> schema(std::string_view id, bool ai);

    // CSV preview, import and edited copies; `.sql` files; export.
    common::Result<CsvPreview> preview(std::string_view id, const CsvOptions& options, std::uint64_t offset);
    common::Result<std::uint64_t> import_csv(std::string_view id, std::string_view database,
                                             const CsvOptions& options, std::string_view table,
                                             const std::vector<ImportColumn>& columns,
                                             std::string_view fingerprint);
    common::Status check_destination(const std::filesystem::path& dest,
                                     const std::vector<std::string>& extensions,
                                     std::optional<std::string_view> owner_id);
    common::Status save_csv(std::string_view id, const std::filesystem::path& dest, const CsvOptions& options,
                            std::string_view fingerprint, const std::vector<CsvEdit>& edits);
    common::Result<std::string> read_sql(std::string_view id);
    common::Result<records::SourceInfo> save_sql(const std::filesystem::path& dest, std::string_view text);
    common::Result<std::uint64_t> export_(std::string_view id, std::string_view sql,
                                          const std::filesystem::path& dest, std::string_view format);

    const std::filesystem::path& directory() const { return directory_; }
    // Raised to stop the running AI-app query.
    std::atomic<bool>& ai_cancel() { return ai_cancel_; }
    // Admits one AI-app query at a time; only ever tried.
    common::TryGuarded<std::monostate>& ai_gate() { return ai_gate_; }
    // Test seams.
    common::Guarded<Catalog>& catalog_lock() { return catalog_; }
    common::Guarded<std::map<std::string, std::shared_ptr<Source>, std::less<>>>& sources_lock() { return sources_; }
    // Called on the writing thread as each file write begins, once it counts as running; set it
    // while no write runs.
    void on_file_write(std::function<void()> started) { file_write_started_ = std::move(started); }

    explicit Workspace(std::filesystem::path directory, Catalog catalog);

private:
    [[nodiscard]] FileWriting file_writing() { return FileWriting(file_writes_, file_write_started_); }

    std::filesystem::path directory_;
    std::atomic<bool> ai_cancel_{false};
    std::atomic<int> file_writes_{0};
    std::function<void()> file_write_started_;
    common::Guarded<std::map<std::string, std::shared_ptr<Source>, std::less<>>> sources_;
    common::Guarded<Catalog> catalog_;
    common::TryGuarded<std::monostate> ai_gate_;
};

// First 24 lowercase hexadecimal digits of the SHA-256 of the canonical path's text.
std::string source_id(const std::filesystem::path& canonical);

}  // namespace engine
