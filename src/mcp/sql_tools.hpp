#pragma once
// The SQL tools over the local workspace: only sources the user exposed, AI runs read-only
// and one at a time, every run mirrored to the page.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"

namespace sql_mcp {

inline constexpr std::size_t kMaxAiQueryChars = 20'000;

// The tool result, or nothing for `create_sql_query` once its source check passed: the
// dispatcher hands that one to the page.
std::optional<nlohmann::json> call(const mcp::App& app, std::string_view name, const nlohmann::json& arguments);

}  // namespace sql_mcp
