#include "app/args.hpp"

namespace app {

std::string Args::error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

const nlohmann::json* Args::find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

common::Result<nlohmann::json> Args::any(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (!value) return common::fail(error(key, "command " + command_ + " missing required key " + std::string(key)));
    return *value;
}

common::Result<std::string> Args::text(std::string_view key) const {
    auto value = any(key);
    if (!value) return common::fail(value.error());
    if (!value->is_string()) return common::fail(error(key, "invalid type: expected a string"));
    return value->get<std::string>();
}

common::Result<bool> Args::boolean(std::string_view key) const {
    auto value = any(key);
    if (!value) return common::fail(value.error());
    if (!value->is_boolean()) return common::fail(error(key, "invalid type: expected a boolean"));
    return value->get<bool>();
}

common::Result<std::uint64_t> Args::unsigned_int(std::string_view key) const {
    auto value = any(key);
    if (!value) return common::fail(value.error());
    // Parsed text holds non-negative integers as unsigned; values built in code may hold them signed.
    bool non_negative = value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0);
    if (!non_negative) return common::fail(error(key, "invalid value: expected u64"));
    return value->get<std::uint64_t>();
}

common::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return common::fail(error(key, "invalid type: expected a string or null"));
    return std::optional<std::string>(value->get<std::string>());
}

}  // namespace app
