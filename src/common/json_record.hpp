#pragma once
// Reading arguments and records from JSON input with strict types: no conversion between
// strings, numbers and booleans, and an unsigned value takes only a non-negative integer in its
// range, whether the parser stored it unsigned or code built it signed. A record is an object
// (its listed keys are looked up, other keys ignored) or an array of all its values in key order.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace common {

// Why a value was refused: the problem ("invalid type" or "invalid value") and what was expected.
struct JsonRefusal {
    std::string_view problem;
    std::string_view expected;

    std::string message() const;                      // "invalid type: expected a string"
    std::string message(std::string_view key) const;  // "invalid type for `key`: expected a string"
};

template <class T>
using JsonRead = Checked<T, JsonRefusal>;

JsonRead<std::string> json_text(const nlohmann::json& value);
JsonRead<bool> json_bool(const nlohmann::json& value);
// Null is "none".
JsonRead<std::optional<std::string>> json_optional_text(const nlohmann::json& value);
// A non-negative integer up to `max`; `expected` names the type in the refusal ("u64").
JsonRead<std::uint64_t> json_unsigned(const nlohmann::json& value, std::uint64_t max, std::string_view expected);

class JsonRecord {
public:
    // `keys` must outlive the reader; `record` names it in shape errors ("struct Profile").
    JsonRecord(const nlohmann::json& value, std::span<const std::string_view> keys, std::string_view record)
        : value_(value), keys_(keys), record_(record) {}

    // An object, or an array of exactly one value per key.
    Status shape() const;
    // Null for a key that an object lacks.
    const nlohmann::json* find(std::size_t index) const;

    Result<std::string> text(std::size_t index) const;
    Result<bool> boolean(std::size_t index) const;
    // Absent or null: none.
    Result<std::optional<std::string>> optional_text(std::size_t index) const;
    Result<std::uint64_t> u64(std::size_t index) const;
    Result<std::uint16_t> u16(std::size_t index) const;

    std::unexpected<std::string> missing(std::size_t index) const;

private:
    template <class T>
    Result<T> field(std::size_t index, const JsonRead<T>& read) const {
        if (!read) return fail(read.error().message(keys_[index]));
        return *read;
    }

    const nlohmann::json& value_;
    std::span<const std::string_view> keys_;
    std::string_view record_;
};

// A list of records that `read` accepts one by one; the first refusal is the answer.
template <class Read>
auto read_json_list(const nlohmann::json& value, Read read)
    -> Result<std::vector<typename std::invoke_result_t<Read, const nlohmann::json&>::value_type>> {
    using T = typename std::invoke_result_t<Read, const nlohmann::json&>::value_type;
    if (!value.is_array()) return fail("invalid type: expected a sequence");
    std::vector<T> list;
    list.reserve(value.size());
    for (const auto& entry : value) {
        auto item = read(entry);
        if (!item) return fail(std::move(item.error()));
        list.push_back(std::move(*item));
    }
    return list;
}

}  // namespace common
