#pragma once
// JSON-RPC 2.0 for the four MCP methods the bridge offers. Every object is built as a
// key-sorted generic value and written compactly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"

namespace mcp {

inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

// One message; nothing for a notification or a message without a method.
std::optional<nlohmann::json> handle(const nlohmann::json& message, const App& app, McpServer& server);

nlohmann::json rpc_error(const nlohmann::json& id, std::int64_t code, std::string_view message);
nlohmann::json tool_error(std::string_view message);

// Compact text; invalid UTF-8 that slipped into a value is replaced, never thrown about.
std::string compact(const nlohmann::json& value);

}  // namespace mcp
