/*
 * Answers one JSON-RPC message. handle reads id, method and params, builds the reply for ping,
 * initialize, tools/list or tools/call, and wraps it in a result envelope or a JSON-RPC error. A
 * tool call goes first to the SQL tools, and to the page through the bridge when they give
 * nothing. The server's generation is read before and after a call; if it changed, the server was
 * stopped or restarted meanwhile and the result is replaced by an error.
 */
#include "mcp/dispatcher.hpp"

#include <array>

#include "mcp/catalog.hpp"
#include "mcp/page_bridge.hpp"
#include "mcp/sql_tools.hpp"

namespace mcp {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kProtocolVersions{"2025-06-18", "2025-03-26", "2024-11-05"};

// Null both for a non-object and for a missing key, so callers need not check the type first.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text_member(const json& object, std::string_view key) {
    const json* value = member(object, key);
    // A missing or non-string member reads as the empty string.
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

json initialize(const json& params, const App& app) {
    std::string version(kDefaultProtocolVersion);
    const std::string asked = text_member(params, "protocolVersion");
    // A version the server does not list falls back to the default; for example, an empty or
    // unknown protocolVersion yields kDefaultProtocolVersion.
    for (std::string_view supported : kProtocolVersions)
        if (asked == supported) version = asked;
    return {
        {"protocolVersion", version},
        {"capabilities", {{"tools", {{"listChanged", false}}}}},
        {"serverInfo", sql_mcp::server_info(app.version)},
        {"instructions", sql_mcp::instructions()},
    };
}

// The draft tool is answered by the page, in the window the AI app named or the main one.
json draft_in_page(const App& app, McpServer& server, const std::string& name, json arguments) {
    std::optional<std::string> label;
    if (const json* window = member(arguments, "window"); window && window->is_string())
        label = window->get<std::string>();
    // The window argument only picks the target; it is removed so that the page receives the
    // tool's own arguments.
    arguments.erase("window");
    const auto target = target_window(app, label);
    if (!target) return tool_error(target.error());
    return annotate(app, *target, call_page(app, server, *target, name, std::move(arguments)));
}

}  // namespace

std::optional<json> handle(const json& message, const App& app, McpServer& server) {
    const json* id = member(message, "id");
    // No id means a notification, which gets no reply at all, not even for an unknown method.
    if (!id) return std::nullopt;
    const json* method_value = member(message, "method");
    if (!method_value) return std::nullopt;
    const std::string method = method_value->is_string() ? method_value->get<std::string>() : std::string();
    const json no_params;
    const json* params_value = member(message, "params");
    const json& params = params_value ? *params_value : no_params;

    const std::optional<std::uint64_t> started = server.current_generation();
    json result;
    // Checked before dispatch, so a disabled server still answers ping, initialize and tools/list.
    if (method == "tools/call" && !started) {
        result = tool_error("The SQL MCP server is disabled.");
    } else if (method == "ping") {
        result = json::object();
    } else if (method == "initialize") {
        result = initialize(params, app);
    } else if (method == "tools/list") {
        result = {{"tools", sql_mcp::tools()}};
    } else if (method == "tools/call") {
        const std::string name = text_member(params, "name");
        // -32602 is JSON-RPC's invalid-params code; an unknown tool never reaches the SQL tools or
        // the page.
        if (!sql_mcp::is_tool(name)) return rpc_error(*id, -32602, "Unknown tool: " + name);
        const json* arguments_value = member(params, "arguments");
        json arguments = arguments_value && arguments_value->is_object() ? *arguments_value : json::object();
        auto answered = sql_mcp::call(app, name, arguments);
        // When the SQL tools give nothing for this name, the call is drafted in the page instead.
        result = answered ? std::move(*answered) : draft_in_page(app, server, name, std::move(arguments));
        if (server.current_generation() != started)
            result = tool_error("MCP was stopped or restarted while this call was running. Results were discarded.");
    } else {
        // -32601 is JSON-RPC's method-not-found code; a non-string method shows here as an empty
        // name.
        return rpc_error(*id, -32601, "Method not found: " + method);
    }
    return json{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json rpc_error(const json& id, std::int64_t code, std::string_view message) {
    return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

json tool_error(std::string_view message) {
    json item = {{"type", "text"}, {"text", message}};
    return {{"content", json::array({std::move(item)})}, {"isError", true}};
}

std::string compact(const json& value) {
    // Indent -1 gives single-line output; false keeps non-ASCII as UTF-8 rather than escaping it.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace mcp
