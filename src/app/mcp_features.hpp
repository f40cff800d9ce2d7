#pragma once
// Plugs the AI-app bridge into the commands `mcp_set_enabled`, `mcp_status` and `mcp_respond`.
#include <memory>
#include <string>

#include "app/state.hpp"
#include "config/app_config.hpp"
#include "mcp/server.hpp"

namespace app {

// `shell` is the state's own shell, shared so that the bridge's threads may outlive the call;
// the bridge works on the state's local workspace and names itself with `version`.
void plug_mcp(AppState& state, std::shared_ptr<platform::Shell> shell, std::string version, const AppConfig& config,
              std::shared_ptr<mcp::McpServer> server);

}  // namespace app
