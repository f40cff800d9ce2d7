#pragma once
// Tool calls that only the page can answer (a drafted query opens a tab there): handed over as
// "mcp://call" and answered through `mcp_respond`.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "mcp/server.hpp"

namespace mcp {

// The window named by the AI app, or the main window when none was named.
common::Result<std::string> target_window(const App& app, const std::optional<std::string>& label);
std::string window_title(const App& app, std::string_view label);
// Sends the call to the window and waits for the page's answer (the configured time at most).
nlohmann::json call_page(const App& app, McpServer& server, std::string_view label, std::string_view name,
                         nlohmann::json arguments);
// Adds a note naming the window to a result that has a `content` list.
nlohmann::json annotate(const App& app, std::string_view label, nlohmann::json result);
// Hands the page's answer to the waiting call; unknown ids are ignored.
void mcp_respond(McpServer& server, std::string_view id, nlohmann::json result);
// Sends the calls still waiting on `window` again: its page loaded afresh and knows none of them.
void resend_pending_calls(const App& app, McpServer& server, std::string_view window);

}  // namespace mcp
