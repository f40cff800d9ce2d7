#pragma once
// A JSON-RPC batch: its elements answered in order, within a bound on how many it may hold and
// on how large its reply may grow, so one request cannot take memory without end.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mcp {

struct BatchLimits {
    std::size_t max_items;
    std::size_t max_reply;  // bytes of the reply's JSON text
};

struct BatchAnswer {
    bool refused = false;  // too many elements: `text` is the one error that refuses it whole
    std::string text;      // the replies as a JSON array; empty when no element is answered
};

inline constexpr std::int64_t kInvalidRequest = -32600;

// The error that refuses a batch of more than `limits.max_items` elements whole.
nlohmann::json batch_too_large(const BatchLimits& limits);

// Answers every element with `handle_one`, which gives nothing for a notification. An element
// that cannot be a message (not an object, or no method) is an "Invalid Request". Once the reply
// has reached its bound, a request is no longer run and its reply says why, as does a request
// whose own reply would cross the bound.
BatchAnswer answer_batch(const nlohmann::json& batch, const BatchLimits& limits,
                         const std::function<std::optional<nlohmann::json>(const nlohmann::json&)>& handle_one);

}  // namespace mcp
