#pragma once
// Reading a command's arguments by key with the strict types of every JSON reader. A missing key
// or a value of the wrong type is an argument error naming the command and the key; the body
// then never runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/result.hpp"

namespace app {

class Args {
public:
    Args(std::string_view command, nlohmann::json object) : command_(command), object_(std::move(object)) {}

    common::Result<std::string> text(std::string_view key) const;
    common::Result<bool> boolean(std::string_view key) const;
    // A non-negative JSON integer up to 2^64 - 1; negative and fractional numbers are refused.
    common::Result<std::uint64_t> unsigned_int(std::string_view key) const;
    // Missing and null both mean "not given".
    common::Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // Any JSON value, null included, but the key must be present.
    common::Result<nlohmann::json> any(std::string_view key) const;
    // A record read by `reader`, whose own message follows the argument error's prefix.
    template <class Reader>
    auto record(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const nlohmann::json&>())) {
        auto value = required(key);
        if (!value) return common::fail(value.error());
        auto read = reader(**value);
        if (!read) return common::fail(error(key, read.error()));
        return read;
    }

    // A list of records, each read by `reader`.
    template <class Reader>
    auto records(std::string_view key, Reader reader) const {
        return record(key, [&reader](const nlohmann::json& list) { return common::read_json_list(list, reader); });
    }

    std::string error(std::string_view key, std::string_view reason) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    // The value under `key`, or the missing-key error.
    common::Result<const nlohmann::json*> required(std::string_view key) const;

    std::string command_;
    nlohmann::json object_;
};

// The first failure among several argument reads, in the order given.
template <class... R>
std::optional<std::string> first_error(const R&... reads) {
    std::optional<std::string> error;
    ((error || reads ? void() : void(error = reads.error())), ...);
    return error;
}

}  // namespace app
