#pragma once
// Every address, port, key and time limit of the application with its production value.
// Tests and the test host override fields in code; nothing here is read from the environment.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/remote_limits.hpp"

namespace app {

struct AppConfig {
    std::string bundle_id = "com.quorvane.sql";
    std::string product_name = "Quorvane SQL";

    // AI-app endpoint on loopback HTTP.
    std::string mcp_host = "127.0.0.1";
    std::uint16_t mcp_port = 47824;
    std::chrono::milliseconds mcp_request_timeout{30'000};  // the whole request, not each read
    std::size_t mcp_read_buffer = 8'192;
    std::size_t mcp_max_body = 8 * 1024 * 1024;
    std::size_t mcp_max_line = 64 * 1024;
    std::size_t mcp_max_header_bytes = 1024 * 1024;
    std::chrono::milliseconds mcp_bind_retry_interval{100};
    std::chrono::milliseconds mcp_bind_retry_window{600};
    std::chrono::milliseconds mcp_accept_poll{50};
    // Connections served at once, each on a thread of its own; more are refused at the door, so
    // idle clients cannot make the endpoint start a thread apiece.
    std::size_t mcp_max_connections = 64;
    // A batch's elements and its reply's JSON text: bounded, as 64 connections may run at once.
    std::size_t mcp_max_batch_items = 1'000;
    std::size_t mcp_max_batch_reply = 8 * 1024 * 1024;
    // Values (containers, strings, numbers and literals, object keys included) in one request
    // body: a parsed value takes far more memory than its text, so this bounds what a request
    // costs. A batch of the largest size of ordinary calls holds about a tenth of it.
    std::size_t mcp_max_json_values = 100'000;
    std::chrono::milliseconds page_call_timeout{180'000};  // a drafted query waiting for the page

    // Stdio relay to the running application.
    std::chrono::milliseconds relay_start_deadline{30'000};
    std::chrono::milliseconds relay_connect_timeout{2'000};
    std::chrono::milliseconds relay_read_timeout{190'000};
    std::chrono::milliseconds relay_retry_pause{500};

    // Remote sessions: connect, tunnel readiness, server-side cancel and polling.
    remote::Limits remote_limits;

    // Browser sign-in: the sign-in site's HTTPS origin (the maker's web site, which the page's
    // settings name too; ".invalid" never resolves until the real address is built in) and the
    // loopback callback's limits.
    std::string sign_in_origin = "https://www.quorvane.invalid";
    std::chrono::milliseconds sign_in_timeout{600'000};
    std::chrono::milliseconds sign_in_poll{100};
    std::chrono::milliseconds sign_in_request_line_timeout{5'000};  // the whole line, not each read
    std::size_t sign_in_max_request_line = 8'192;
    std::size_t sign_in_max_connections = 64;

    // Updater downloads: the manifest, the release archive and the executable in it are capped;
    // a transfer that receives nothing for the stall time ends. The manifest must arrive within
    // its deadline; the archive, after its grace period, must keep up the minimum average rate.
    std::size_t update_max_manifest = 1024 * 1024;
    std::size_t update_max_archive = 512 * 1024 * 1024;
    std::uint64_t update_max_executable = 512 * 1024 * 1024;
    std::chrono::milliseconds update_connect_timeout{30'000};
    std::chrono::milliseconds update_stall_timeout{60'000};
    std::chrono::milliseconds update_check_deadline{30'000};
    std::chrono::milliseconds update_rate_grace{30'000};
    std::uint64_t update_min_rate = 16 * 1024;
};

}  // namespace app
