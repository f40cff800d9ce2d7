#pragma once
// HTTPS GET through libcurl: https only, redirects only to https and at most 5, certificate and
// host name verified, the body capped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace app::update {

struct FetchLimits {
    std::size_t max_bytes;
    std::string ca_file;  // trusted in place of the system's certificates when not empty
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds stall_timeout;  // no byte received for this long ends the transfer
};

struct Fetched {
    long status = 0;
    std::string body;
};

// Called after every received chunk with its length and the announced total length, if any.
using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// Failure: the transfer's error text.
common::Result<Fetched> fetch(const std::string& url, const FetchLimits& limits, const OnChunk& on_chunk = {});

}  // namespace app::update
