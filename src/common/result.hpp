#pragma once
// Value-or-message results: every expected failure is one English sentence for the user.
#include <expected>
#include <string>
#include <utility>

namespace common {

// std::expected that the compiler will not let a caller drop: the standard library here does not
// mark it [[nodiscard]], and an alias cannot carry the attribute, so failures vanished silently.
template <class T, class E>
class [[nodiscard]] Checked : public std::expected<T, E> {
public:
    using std::expected<T, E>::expected;
    Checked() = default;
    Checked(std::expected<T, E> plain) : std::expected<T, E>(std::move(plain)) {}
};

template <class T>
using Result = Checked<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace common
