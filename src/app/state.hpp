#pragma once
// The application's shared state as the commands take it: the shell, the blocking pool, the quit
// and sign-in flags, both workspaces, and the bodies other parts of the application plug in.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/pool.hpp"
#include "app/update/updater.hpp"
#include "common/instance_lock.hpp"
#include "common/result.hpp"
#include "engine/workspace.hpp"
#include "platform/shell.hpp"
#include "remote/workspace.hpp"

namespace app {

// Command bodies owned elsewhere (the AI-app bridge, sign-in, links, updates). Each answers JSON
// text on success; one left empty answers that its feature is not available in this build.
struct Features {
    std::function<common::Result<std::string>(bool enabled)> mcp_set_enabled;  // `McpStatus`
    std::function<common::Result<std::string>()> mcp_status;                   // `McpStatus`
    std::function<common::Status(std::string_view id, const nlohmann::json& result)> mcp_respond;
    std::function<common::Status(std::string_view window)> auth_start;
    std::function<common::Status(std::string_view url)> open_external;
    // These two answer later through `reply`, from the updater's own thread; no thread waits
    // for them. A successful install is never answered: the application restarts.
    std::function<void(std::function<void(common::Result<std::string>)> reply)> update_check;  // `UpdateInfo` or "null"
    std::function<void(std::function<void(common::Result<std::string>)> reply)> update_install;
    // Stops the updater's transfers at quit.
    std::function<void()> update_stop;
};

struct AppState {
    AppState(platform::Shell& shell, BlockingPool& pool) : shell(shell), pool(pool) {}

    platform::Shell& shell;
    BlockingPool& pool;
    // Set once by an approved quit, never cleared: exit requests are held back until then.
    std::atomic<bool> quit_approved{false};
    // `AuthAttempt`: every start or cancel of a sign-in moves it on.
    std::shared_ptr<std::atomic<std::uint64_t>> auth_attempt = std::make_shared<std::atomic<std::uint64_t>>(0);
    // `PendingUpdate`: the release the last successful check found.
    std::shared_ptr<update::PendingUpdate> pending_update = std::make_shared<update::PendingUpdate>();
    // Set by the setup step before any command is served; the lock is held until the process ends.
    std::optional<common::InstanceLock> instance_lock;
    std::shared_ptr<engine::Workspace> workspace;
    std::shared_ptr<remote::RemoteWorkspace> remote;
    Features features;
};

// Creates the local and then the remote workspace on the application directory.
common::Status open_workspaces(AppState& state, const std::filesystem::path& directory,
                               const remote::Limits& limits = {});

}  // namespace app
