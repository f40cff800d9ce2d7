#pragma once
// The time limits of remote sessions with their production values, and the temporary folder
// their tunnels use. It sits with the application settings, below the remote layer that reads
// it, so the settings need no subsystem header; tests shorten the limits and give each test host
// a temporary folder of its own.
#include <chrono>
#include <filesystem>

namespace remote {

struct Limits {
    std::chrono::milliseconds connect{15'000};       // database connection and id query together
    std::chrono::milliseconds tunnel_ready{15'000};  // the SSH forward's socket appearing
    std::chrono::milliseconds cancel{5'000};         // server-side cancel of a running statement
    std::chrono::milliseconds poll{50};              // readiness and cancel-flag polling
    std::chrono::milliseconds query{120'000};        // one statement batch, start to end
    std::chrono::milliseconds check{2'000};          // the connection check after a failed statement
    std::chrono::milliseconds schema{15'000};        // one schema read
    // Where tunnels' socket folders are made, and their leftovers swept at start-up.
    std::filesystem::path temp{"/tmp"};
};

}  // namespace remote
