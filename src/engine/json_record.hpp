#pragma once
// Argument records (CSV options, cell edits, import columns) arrive either as an object, whose
// keys are all required and whose other keys are ignored, or as an array of exactly their
// values in declared order. Types are strict. Failures throw the JSON library's errors, as
// `get<T>()` does, so the records are read through nlohmann's `from_json`.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine {

class JsonRecord {
public:
    JsonRecord(const nlohmann::json& json, std::initializer_list<std::string_view> keys);

    std::string text(std::size_t field) const;
    bool boolean(std::size_t field) const;
    // A non-negative JSON integer; negative and fractional numbers are refused.
    std::uint64_t unsigned_int(std::size_t field) const;

private:
    const nlohmann::json& value(std::size_t field) const;

    const nlohmann::json& json_;
    std::vector<std::string_view> keys_;
};

}  // namespace engine
