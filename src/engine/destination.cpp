// The guard every save and export runs on the path the user chose.
#include <sys/stat.h>

#include <algorithm>

#include "common/file_read.hpp"
#include "common/paths.hpp"
#include "engine/workspace.hpp"

namespace engine {

using common::fail;
using common::Status;

namespace {

constexpr const char* kOpenAsSource = "Choose another destination. This file is open as a data source.";
constexpr const char* kSqliteDatabase = "A save or export cannot overwrite a SQLite database.";
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

}  // namespace

Status Workspace::check_destination(const std::filesystem::path& dest, const std::vector<std::string>& extensions,
                                    std::optional<std::string_view> owner_id) {
    if (std::find(extensions.begin(), extensions.end(), common::extension(dest)) == extensions.end()) {
        std::string allowed;
        for (const std::string& extension : extensions) allowed += (allowed.empty() ? "" : " or ") + extension;
        return fail("Choose a filename ending in " + allowed + ".");
    }
    struct stat st {};
    if (::stat(dest.c_str(), &st) != 0) return {};  // usually: the file does not exist yet
    auto canonical = common::canonical(dest);
    if (!canonical) return fail(canonical.error());
    {
        auto sources = sources_.lock();
        if (!sources) return fail(sources.error());
        for (const auto& [id, source] : **sources) {
            if (source->path != *canonical) continue;
            // The edited CSV may replace itself, and SQL text may replace an open script.
            if ((owner_id && id == *owner_id) || source->kind == Source::Kind::Sql) continue;
            return fail(kOpenAsSource);
        }
    }
    auto header = common::read_whole_file(dest, kSqliteHeader.size());
    if (!header) return fail(header.error());
    if (*header == kSqliteHeader) return fail(kSqliteDatabase);
    return {};
}

}  // namespace engine
