// Session work needs the PostgreSQL and MySQL clients, which this build does not drive yet: the
// only way to a session is `connect`, so every other operation ends at the source lookup.
#include "remote/workspace.hpp"

namespace remote {
namespace {
constexpr const char* kNoConnections = "PostgreSQL and MySQL connections are not available in this build.";
}

common::Result<engine::SourceInfo> RemoteWorkspace::connect(const ConnectRequest&) {
    return common::fail(kNoConnections);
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
