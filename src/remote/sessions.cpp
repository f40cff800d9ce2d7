// Statement runs, schema reads and exports on remote sources are not built yet: each ends at
// the source lookup.
#include "remote/workspace.hpp"

namespace remote {
namespace {
constexpr const char* kNoConnections = "Running statements, reading schemas and exporting are not available for PostgreSQL and MySQL sources in this build.";
}

common::Result<engine::QueryResult> RemoteWorkspace::perform(std::string_view id, std::string_view, std::uint64_t,
                                                             bool) {
    auto found = source(id);
    if (!found) return common::fail(found.error());
    return common::fail(kNoConnections);
}

common::Result<std::vector<engine::SchemaObject>> RemoteWorkspace::schema(std::string_view id) {
    auto found = source(id);
    if (!found) return common::fail(found.error());
    return common::fail(kNoConnections);
}

common::Result<std::uint64_t> RemoteWorkspace::export_(std::string_view id, std::string_view,
                                                       const std::filesystem::path&, std::string_view) {
    auto found = source(id);
    if (!found) return common::fail(found.error());
    return common::fail(kNoConnections);
}

}  // namespace remote
