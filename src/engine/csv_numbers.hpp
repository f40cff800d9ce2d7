#pragma once
// The number forms CSV fields are judged by, for type inference and for import alike.
// Never strtod: GTK sets the process's numeric locale.
#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {

// An optional "+" or "-", then one or more decimal digits, within the 64-bit signed range.
std::optional<std::int64_t> parse_i64(std::string_view text);

// An optional sign, digits with an optional fraction ("5." and ".5" included), an optional
// exponent; infinity, not-a-number and overflow are refused, an underflow is a finite 0.
std::optional<double> parse_finite_real(std::string_view text);

}  // namespace engine
