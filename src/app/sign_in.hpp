#pragma once
// Browser sign-in: a one-off loopback listener waits on its own thread for the sign-in site to
// send the browser back to "/callback" with a code, then hands the code and the PKCE verifier
// to the starting window. An attempt lives while the shared attempt counter still equals the
// generation it started with; `auth_cancel` and a newer start move the counter on.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/app_config.hpp"
#include "common/socket.hpp"
#include "platform/shell.hpp"

namespace app {

inline constexpr const char* kSignInTimedOut = "Sign-in timed out. Try again.";

struct SignInSettings {
    std::string origin;   // HTTPS origin of the sign-in site
    std::string product;  // shown on the reply pages
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds poll;
    std::chrono::milliseconds request_line_timeout;
    std::size_t max_request_line;
    std::size_t max_connections;  // served at once; the oldest makes room for a newer one
};

SignInSettings sign_in_settings(const AppConfig& config);

// `bytes` random bytes from the operating system, URL-safe Base64 without padding.
common::Result<std::string> random_token(std::size_t bytes);
// The S256 code challenge of RFC 7636 for `verifier`.
std::string code_challenge(std::string_view verifier);

// Starts an attempt for `window` and asks the browser to open the sign-in page. When the
// browser cannot be opened the attempt still waits, and the opener's message is answered.
common::Status auth_start(std::shared_ptr<platform::Shell> shell,
                          std::shared_ptr<std::atomic<std::uint64_t>> attempt, std::string_view window,
                          const SignInSettings& settings);

}  // namespace app
