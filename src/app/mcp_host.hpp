#pragma once
// The shell as the AI-app bridge's host: the bridge sees only what it needs of the desktop.
#include <memory>

#include "mcp/host.hpp"
#include "platform/shell.hpp"

namespace app {

// The host keeps `shell` alive for as long as the bridge's threads hold it.
std::shared_ptr<mcp::Host> mcp_host(std::shared_ptr<platform::Shell> shell);

}  // namespace app
