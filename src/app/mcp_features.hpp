#pragma once
// Plugs the AI-app bridge into the commands `mcp_set_enabled`, `mcp_status` and `mcp_respond`.
#include <memory>

#include "app/state.hpp"
#include "mcp/server.hpp"

namespace app {

void plug_mcp(AppState& state, mcp::App bridge, std::shared_ptr<mcp::McpServer> server);

}  // namespace app
