/*
 * Turns a JSON-RPC batch into one reply text. Each element is checked and given to the caller's
 * handler, and each reply is compacted and appended to a growing array. The length of that array
 * text decides whether later requests still run. A batch with too many elements is refused before
 * any element is touched.
 */
#include "mcp/batch.hpp"

#include "mcp/dispatcher.hpp"

namespace mcp {
namespace {

using nlohmann::json;

constexpr std::int64_t kServerError = -32000;

// The id to echo in an error: null when the element is not an object or has no id.
json id_of(const json& message) {
    if (!message.is_object()) return nullptr;
    const auto id = message.find("id");
    return id == message.end() ? json(nullptr) : *id;
}

}  // namespace

json batch_too_large(const BatchLimits& limits) {
    return rpc_error(nullptr, kInvalidRequest,
                     "Batch too large: at most " + std::to_string(limits.max_items) + " messages.");
}

BatchAnswer answer_batch(const json& batch, const BatchLimits& limits,
                         const std::function<std::optional<json>(const json&)>& handle_one) {
    if (batch.size() > limits.max_items) return {true, compact(batch_too_large(limits))};
    const std::string over_limit = "Batch reply too large: at most " + std::to_string(limits.max_reply) +
                                   " bytes. This message was not answered; send fewer at a time.";
    std::string text;
    for (const json& message : batch) {
        std::optional<json> reply;
        if (!message.is_object() || !message.contains("method")) {
            reply = rpc_error(id_of(message), kInvalidRequest, "Invalid Request");
        } else if (text.size() >= limits.max_reply) {
            if (message.contains("id")) reply = rpc_error(id_of(message), kServerError, over_limit);
        } else {
            reply = handle_one(message);
        }
        if (!reply) continue;
        std::string item = compact(*reply);
        // Example: with max_reply 100, text at 90 bytes and a 20-byte item, 110 > 100, so the item
        // becomes the over-limit error; a later request then finds a full reply and is not run.
        if (text.size() + item.size() > limits.max_reply)
            item = compact(rpc_error(id_of(message), kServerError, over_limit));
        text += text.empty() ? "[" : ",";
        text += item;
    }
    if (!text.empty()) text += "]";
    return {false, std::move(text)};
}

}  // namespace mcp
