#include "common/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace common {

std::string format_integer(std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

namespace {

// Spells out the shortest digits that to_chars found ("1.2345e+22") positionally; the fixed
// form would spell out the exact binary value instead.
template <class Float>
void positional(std::string& out, Float value) {
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return;
    }
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    char buffer[32];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    // "d.ddde+XX": the significant digits are the first one and those after the point.
    const std::size_t mark = text.find('e');
    const std::string_view lead = text.substr(0, 1);
    const std::string_view rest = mark > 1 ? text.substr(2, mark - 2) : std::string_view();
    std::string_view power = text.substr(mark + 1);
    const bool negative_power = power.front() == '-';
    power.remove_prefix(1);  // to_chars always writes the exponent's sign
    int exponent = 0;
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    if (negative_power) exponent = -exponent;

    // Digits before the decimal point.
    const long whole = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(1 + rest.size());
    if (whole <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-whole), '0');
        out.append(lead).append(rest);
    } else if (whole >= count) {
        out.append(lead).append(rest);
        out.append(static_cast<std::size_t>(whole - count), '0');
    } else {
        const auto split = static_cast<std::size_t>(whole - 1);
        out.append(lead).append(rest.substr(0, split));
        out.push_back('.');
        out.append(rest.substr(split));
    }
}

}  // namespace

void append_real(std::string& out, double value) { positional(out, value); }

void append_real32(std::string& out, float value) { positional(out, value); }

std::string format_real(double value) {
    std::string out;
    append_real(out, value);
    return out;
}

std::string format_real32(float value) {
    std::string out;
    append_real32(out, value);
    return out;
}

}  // namespace common
