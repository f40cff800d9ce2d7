#pragma once
// The stdio relay: AI apps that can only start a command talk newline-delimited JSON-RPC to
// it, and it forwards every line to the running application's endpoint.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace mcp {

struct Relay {
    app::AppConfig config;
    // Starts the application; called at most once per relay process.
    std::function<void()> launch;
    std::mutex launched_mutex;
    bool launched = false;
};

// The answer line for one input line, or nothing (a notification, or a refusal that has no id
// to answer).
std::optional<std::string> relay(std::string_view line, Relay& state);

// Relays standard input to standard output until input ends, then ends the process with
// status 0 without waiting for lines still in flight.
[[noreturn]] void run_stdio(const app::AppConfig& config);

}  // namespace mcp
