/*
 * Strict readers for JSON fields. The free functions check one value's type and range and return a
 * JsonRefusal. JsonRecord looks a field up by key index, by name in an object or by position in an
 * array, and turns a refusal into a message naming the key. Callers check shape() first, because
 * the array lookup trusts the length.
 */
#include "common/json_record.hpp"

#include <limits>

namespace common {

using nlohmann::json;

std::string JsonRefusal::message() const {
    return std::string(problem) + ": expected " + std::string(expected);
}

std::string JsonRefusal::message(std::string_view key) const {
    return std::string(problem) + " for `" + std::string(key) + "`: expected " + std::string(expected);
}

JsonRead<std::string> json_text(const json& value) {
    if (!value.is_string()) return std::unexpected(JsonRefusal{"invalid type", "a string"});
    return value.get<std::string>();
}

JsonRead<bool> json_bool(const json& value) {
    if (!value.is_boolean()) return std::unexpected(JsonRefusal{"invalid type", "a boolean"});
    return value.get<bool>();
}

JsonRead<std::optional<std::string>> json_optional_text(const json& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return std::unexpected(JsonRefusal{"invalid type", "a string or null"});
    return std::optional<std::string>(value.get<std::string>());
}

JsonRead<std::uint64_t> json_unsigned(const json& value, std::uint64_t max, std::string_view expected) {
    // The parser stores non-negative integers unsigned; values built in code may hold them signed.
    if (value.is_number_unsigned()) {
        // With unsigned storage only the upper bound can fail, so 70000 against a u16 max of 65535
        // falls through to invalid value.
        if (value.get<std::uint64_t>() <= max) return value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        const std::int64_t signed_value = value.get<std::int64_t>();
        // A signed integer passes only when non-negative: -1 is an invalid value, not an invalid
        // type.
        if (signed_value >= 0 && static_cast<std::uint64_t>(signed_value) <= max)
            return static_cast<std::uint64_t>(signed_value);
    } else {
        // Floats, strings, booleans and null are the wrong kind altogether, so 1.5 gives invalid
        // type, expected u64.
        return std::unexpected(JsonRefusal{"invalid type", expected});
    }
    return std::unexpected(JsonRefusal{"invalid value", expected});
}

Status JsonRecord::shape() const {
    if (value_.is_object()) return {};
    if (value_.is_array()) {
        // With three keys, ["a", true] gives "invalid length 2, expected struct Profile with 3
        // elements".
        if (value_.size() == keys_.size()) return {};
        return fail("invalid length " + std::to_string(value_.size()) + ", expected " + std::string(record_) +
                    " with " + std::to_string(keys_.size()) + " elements");
    }
    return fail("invalid type: expected " + std::string(record_));
}

const json* JsonRecord::find(std::size_t index) const {
    // Indexing by position is valid only once shape() has matched the array length to the key
    // count.
    if (value_.is_array()) return &value_[index];
    auto it = value_.find(keys_[index]);
    return it == value_.end() ? nullptr : &*it;
}

std::unexpected<std::string> JsonRecord::missing(std::size_t index) const {
    return fail("missing field `" + std::string(keys_[index]) + "`");
}

Result<std::string> JsonRecord::text(std::size_t index) const {
    const json* value = find(index);
    if (!value) return missing(index);
    return field(index, json_text(*value));
}

Result<bool> JsonRecord::boolean(std::size_t index) const {
    const json* value = find(index);
    if (!value) return missing(index);
    return field(index, json_bool(*value));
}

Result<std::optional<std::string>> JsonRecord::optional_text(std::size_t index) const {
    const json* value = find(index);
    // Here absence is not an error, unlike the other readers, which answer missing field.
    if (!value) return std::optional<std::string>();
    return field(index, json_optional_text(*value));
}

Result<std::uint64_t> JsonRecord::u64(std::size_t index) const {
    const json* value = find(index);
    if (!value) return missing(index);
    return field(index, json_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64"));
}

Result<std::uint16_t> JsonRecord::u16(std::size_t index) const {
    const json* value = find(index);
    if (!value) return missing(index);
    auto read = field(index, json_unsigned(*value, std::numeric_limits<std::uint16_t>::max(), "u16"));
    // The refusal is rebuilt as an error of the narrower result type. The range check above makes
    // the cast below lossless.
    if (!read) return fail(std::move(read.error()));
    return static_cast<std::uint16_t>(*read);
}

}  // namespace common
