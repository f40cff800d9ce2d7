#pragma once
// The AI-app endpoint: switched on and off by the user, serving one JSON-RPC request or batch
// per loopback HTTP connection on a thread of its own.
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "common/result.hpp"
#include "engine/workspace.hpp"
#include "common/socket.hpp"
#include "mcp/host.hpp"

namespace mcp {

// What the bridge's threads need of the application; copied into each of them.
struct App {
    std::shared_ptr<Host> host;
    std::shared_ptr<engine::Workspace> workspace;
    std::string version;  // semantic version sent as the server's identity
    app::AppConfig config;
};

// A page call waiting for the interface's answer: where it went and what, so that a page that
// loads afresh gets it again.
struct PendingCall {
    std::promise<nlohmann::json> answer;
    std::string window;
    std::string payload;  // the "mcp://call" event's JSON
};
// Page calls waiting for the interface's answer, each under its "call-{n}" id.
using PendingCalls = std::map<std::string, PendingCall, std::less<>>;

struct McpServer {
    // Raised at every start and at every stop of a running endpoint; an accept loop runs only
    // while it still holds the value it started with.
    std::atomic<std::uint64_t> generation{0};
    // Held for the whole of an enable or disable; empty means off.
    std::mutex running_mutex;
    std::optional<std::uint64_t> running_generation;
    // The port the running listener is bound to (the configured one unless that is 0).
    std::atomic<std::uint16_t> port{0};
    // Connections being served, across every start and stop: each holds a thread.
    std::atomic<std::size_t> connections{0};

    std::mutex pending_mutex;
    PendingCalls pending_calls;
    std::atomic<std::uint64_t> next_call_id{0};

    std::optional<std::uint64_t> current_generation();
};

struct McpStatus {
    bool running = false;
    std::string url;
    std::string command;
};

void write_json(std::string& out, const McpStatus& status);

common::Result<McpStatus> mcp_set_enabled(const App& app, const std::shared_ptr<McpServer>& server, bool enabled);
McpStatus mcp_status(const App& app, McpServer& server);
McpStatus status(const App& app, std::uint16_t port, bool running);

// Reads one request from an accepted connection whose peer was admitted, answers it and closes it.
void serve(common::Socket socket, const App& app, McpServer& server, std::uint16_t port);

}  // namespace mcp
