#pragma once
// Value-or-message results: every expected failure is one English sentence for the user.
#include <expected>
#include <string>

namespace common {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace common
