#pragma once
// One HTTPS GET of the updater, driven by its event loop (libcurl's multi interface), so no
// thread blocks on the network: https only, redirects only to https and at most 5, certificate
// and host name verified, the body capped. Besides the stall rule a transfer may have an overall
// deadline (the manifest) and an average-rate floor that applies after a grace period (the
// archive), so a server that trickles bytes cannot keep it alive for long.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace app::update {

struct TransferRules {
    std::size_t max_bytes;
    std::string ca_file;  // trusted in place of the system's certificates when not empty
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds stall_timeout;  // no byte received for this long ends the transfer
    std::chrono::milliseconds deadline{0};    // the whole transfer; 0 for none
    std::chrono::milliseconds rate_grace{0};  // how long the transfer runs before `min_rate` applies
    std::uint64_t min_rate = 0;               // bytes per second on average; 0 for none
};

struct Fetched {
    long status = 0;
    std::string body;  // empty when the body went to a file
};

// Called after every received chunk with its length and the announced total length, if any.
using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class Transfer {
public:
    // With `file` (an open descriptor, not owned) the body is written there, else kept in memory.
    // Failure: the network library could not start.
    static common::Result<std::unique_ptr<Transfer>> create(const std::string& url, const TransferRules& rules,
                                                            std::optional<int> file, OnChunk on_chunk = {});
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* handle() const { return handle_; }
    // The outcome once the loop saw the transfer end with `code`; failure: the transfer's error text.
    common::Result<Fetched> finish(CURLcode code);

private:
    Transfer(const TransferRules& rules, std::optional<int> file, OnChunk on_chunk);
    static std::size_t receive(char* data, std::size_t size, std::size_t count, void* user);
    static int pace(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL* handle_ = nullptr;
    TransferRules rules_;
    std::optional<int> file_;
    OnChunk on_chunk_;
    std::string body_;
    std::uint64_t received_ = 0;
    std::chrono::steady_clock::time_point started_;
    char error_[CURL_ERROR_SIZE] = "";
    bool too_large_ = false;
    bool too_slow_ = false;
    std::string write_error_;  // the OS error text of a failed write to `file_`
};

// libcurl's process-wide start, done once; false when it failed.
bool network_ready();

}  // namespace app::update
