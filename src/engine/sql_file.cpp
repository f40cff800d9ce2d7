// Reading an open `.sql` source and saving editor text to a `.sql` file.
#include <sys/stat.h>

#include "common/file_read.hpp"
#include "common/os_error.hpp"
#include "common/safe_file.hpp"
#include "common/utf8.hpp"
#include "engine/workspace.hpp"

namespace engine {

using common::fail;
using common::Result;

namespace {

// One limit for both reading and saving: 1,000,000 bytes.
constexpr std::size_t kMaxSqlBytes = 1'000'000;
constexpr const char* kTemporaryMarker = "qvn-sql-query";
constexpr const char* kNotSql = "Choose a SQL file.";
constexpr const char* kTooLarge = "SQL files must be no larger than 1 MB.";

}  // namespace

Result<std::string> Workspace::read_sql(std::string_view id) {
    auto sql = source(id);
    if (!sql) return fail(sql.error());
    if ((*sql)->kind != Source::Kind::Sql) return fail(kNotSql);
    const std::filesystem::path& path = (*sql)->path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(common::last_os_error());
    // The stat size gives an early refusal. The read below still allows one byte past the limit,
    // so a file that grew after stat is caught by the second check.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSqlBytes) return fail(kTooLarge);
    auto text = common::read_whole_file(path, kMaxSqlBytes + 1);
    if (!text) return fail(text.error());
    if (text->size() > kMaxSqlBytes) return fail(kTooLarge);
    // Text that is not valid UTF-8 is refused, not decoded lossily.
    if (auto valid = common::validate_utf8(*text); !valid) return fail(valid.error());
    return text;
}

Result<records::SourceInfo> Workspace::save_sql(const std::filesystem::path& dest, std::string_view text) {
    // Held until the function returns, so can_quit refuses to quit during the write and the open
    // that follows.
    const FileWriting writing = file_writing();
    if (text.size() > kMaxSqlBytes) return fail(kTooLarge);
    if (auto allowed = check_destination(dest, {"sql"}, std::nullopt); !allowed) return fail(allowed.error());
    auto file = common::SafeFile::create_marked(dest, kTemporaryMarker);
    if (!file) return fail(file.error());
    if (auto written = file->write(text); !written) return fail(written.error());
    if (auto committed = file->commit(); !committed) return fail(committed.error());
    // The saved file opens read-only. If it is already open, that source's current info is
    // returned instead.
    return open(dest, false);
}

}  // namespace engine
