#pragma once
// The text form of numbers that results and exports share: the same digits whichever
// workspace produced the value, and never the process locale's.
#include <cstdint>
#include <string>

namespace common {

// Plain decimal digits, with "-" when negative.
std::string format_integer(std::int64_t value);

// The shortest decimal that reads back as the same double, positional, never with an
// exponent, no fraction for whole numbers: 3, 2.5, 0.0000001, -0, 1e23 as a 1 and 23
// zeros, "inf", "-inf", "NaN".
std::string format_real(double value);
// The same text appended to `out`, for writers that reuse one buffer.
void append_real(std::string& out, double value);

// The same form with the shortest digits that read back as the same float: 0.1f gives 0.1.
std::string format_real32(float value);
void append_real32(std::string& out, float value);

}  // namespace common
