/*
 * Reads one argument record, given as a JSON object or an array, by field index. Its shape is
 * checked on construction and each value's type on every read, and mismatches throw the JSON
 * library's errors.
 */
#include "engine/json_record.hpp"

namespace engine {

using nlohmann::json;

// Only a reference to the record is kept, so the JSON must outlive this object. An array must
// match the key count exactly; for example, three keys with [1, 2] throws.
JsonRecord::JsonRecord(const json& record, std::initializer_list<std::string_view> keys)
    : json_(record), keys_(keys) {
    if (record.is_array()) {
        if (record.size() != keys_.size()) {
            throw json::type_error::create(302,
                                           "array must hold " + std::to_string(keys_.size()) +
                                               " values, but holds " + std::to_string(record.size()),
                                           &record);
        }
    } else if (!record.is_object()) {
        throw json::type_error::create(302, std::string("type must be object or array, but is ") + record.type_name(),
                                       &record);
    }
}

const json& JsonRecord::value(std::size_t field) const {
    // Array access is unchecked, so `field` must be below the key count. A missing object key
    // throws through `at`.
    if (json_.is_array()) return json_[field];
    return json_.at(std::string(keys_[field]));
}

std::string JsonRecord::text(std::size_t field) const { return value(field).get<std::string>(); }

bool JsonRecord::boolean(std::size_t field) const { return value(field).get<bool>(); }

std::uint64_t JsonRecord::unsigned_int(std::size_t field) const {
    const json& v = value(field);
    // The library stores only non-negative integers as unsigned, so -1 and 1.5 are both refused
    // here.
    if (!v.is_number_unsigned()) {
        throw json::type_error::create(302, std::string("type must be an unsigned integer, but is ") + v.type_name(),
                                       &v);
    }
    return v.get<std::uint64_t>();
}

}  // namespace engine
