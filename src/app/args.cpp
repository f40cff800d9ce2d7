/*
 * Reads typed values from a command's argument object. Each reader looks the key up through
 * required, which turns absence into an error naming the command and key, then passes the value to
 * a strict JSON reader whose message checked prefixes the same way.
 */
#include "app/args.hpp"

#include <limits>

namespace app {

std::string Args::error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

const nlohmann::json* Args::find(std::string_view key) const {
    // Arguments that are not a JSON object, such as null or an array, make every key read as
    // missing.
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

common::Result<const nlohmann::json*> Args::required(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (!value) return common::fail(error(key, "command " + command_ + " missing required key " + std::string(key)));
    return value;
}

common::Result<nlohmann::json> Args::any(std::string_view key) const {
    auto value = required(key);
    if (!value) return common::fail(value.error());
    return **value;
}

namespace {

// Turns a JSON reader's failure into the argument error, e.g. "invalid args `offset` for command
// `execute`: " followed by the reader's message.
template <class T>
common::Result<T> checked(const Args& args, std::string_view key, const common::JsonRead<T>& value) {
    if (!value) return common::fail(args.error(key, value.error().message()));
    return *value;
}

}  // namespace

common::Result<std::string> Args::text(std::string_view key) const {
    auto value = required(key);
    if (!value) return common::fail(value.error());
    return checked(*this, key, common::json_text(**value));
}

common::Result<bool> Args::boolean(std::string_view key) const {
    auto value = required(key);
    if (!value) return common::fail(value.error());
    return checked(*this, key, common::json_bool(**value));
}

common::Result<std::uint64_t> Args::unsigned_int(std::string_view key) const {
    auto value = required(key);
    if (!value) return common::fail(value.error());
    return checked(*this, key, common::json_unsigned(**value, std::numeric_limits<std::uint64_t>::max(), "u64"));
}

common::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    const nlohmann::json* value = find(key);
    // An absent key means "not given" without consulting the reader; a present value is handled by
    // json_optional_text.
    if (!value) return std::optional<std::string>();
    return checked(*this, key, common::json_optional_text(*value));
}

}  // namespace app
