/*
 * Opens the two workspaces in order and stores each one into the shared state as soon as it is
 * created.
 */
#include "app/state.hpp"

namespace app {

common::Status open_workspaces(AppState& state, const std::filesystem::path& directory,
                               const remote::Limits& limits) {
    auto local = engine::Workspace::create_new(directory);
    if (!local) return common::fail(local.error());
    state.workspace = std::move(*local);
    auto remote = remote::RemoteWorkspace::create_new(directory, limits);
    // When the remote workspace fails, the local one stays stored in the state.
    if (!remote) return common::fail(remote.error());
    state.remote = std::move(*remote);
    return {};
}

}  // namespace app
