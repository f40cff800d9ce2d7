#pragma once
// The tools offered to AI apps, the server's identity and instructions, and the shape of a
// tool's result.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace sql_mcp {

inline constexpr std::size_t kMaxToolResult = 4'194'304;

nlohmann::json tools();
nlohmann::json tool(std::string_view name, std::string_view description, nlohmann::json properties,
                    const std::vector<std::string>& required);
bool is_tool(std::string_view name);

// A value becomes one text item of compact JSON (or the too-large failure); a message becomes
// a failure result.
nlohmann::json result(const common::Result<nlohmann::json>& outcome);

nlohmann::json server_info(std::string_view version);
std::string_view instructions();

}  // namespace sql_mcp
