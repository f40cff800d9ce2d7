// The remote export: one read-only query run again in full, its rows streamed into the
// destination's hidden ".tmp" file beside it, which takes the destination's place only once every row
// is written and synced. Any failure drops the file and leaves the destination as it was.
#include "common/safe_file.hpp"
#include "remote/workspace.hpp"

namespace remote {

common::Result<std::uint64_t> RemoteWorkspace::export_(std::string_view id, std::string_view sql,
                                                       const std::filesystem::path& dest, std::string_view format) {
    if (!dest.has_parent_path()) return common::fail("Choose an export directory.");
    auto file = common::SafeFile::create_hidden(dest);
    if (!file) return common::fail(file.error());
    auto writer = export_writer(*file, format);
    if (!writer) return common::fail(writer.error());
    auto done = perform(id, sql, 0, true, writer->get());
    if (!done) return common::fail(done.error());
    if (auto synced = file->sync(); !synced) return common::fail(synced.error());
    if (auto moved = file->commit(); !moved) return common::fail("Export could not replace the destination: " + moved.error());
    return done->rows_streamed;
}

}  // namespace remote
