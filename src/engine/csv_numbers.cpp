#include "engine/csv_numbers.hpp"

#include <charconv>
#include <cmath>

namespace engine {

namespace {

// from_chars takes no "+", so it is removed here; a second sign after it stays refused.
bool strip_plus(std::string_view& text) {
    if (text.empty() || text[0] != '+') return true;
    text.remove_prefix(1);
    return text.empty() || (text[0] != '-' && text[0] != '+');
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// For a number that from_chars found out of range: whether it lies below the smallest
// subnormal rather than above the largest double. Its decimal magnitude decides, so the
// exponent is read with saturation.
bool below_range(std::string_view text) {
    std::size_t i = text[0] == '-' ? 1 : 0;
    std::int64_t integer_digits = 0, fraction_zeros = 0;
    bool significant = false;
    for (; i < text.size() && digit(text[i]); ++i) {
        if (significant || text[i] != '0') {
            significant = true;
            ++integer_digits;
        }
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && digit(text[i]); ++i) {
            if (significant) continue;
            if (text[i] == '0') ++fraction_zeros;
            else significant = true;
        }
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        constexpr std::int64_t kCap = 1'000'000'000'000'000;
        for (; i < text.size() && digit(text[i]); ++i) exponent = std::min(kCap, exponent * 10 + (text[i] - '0'));
        if (negative) exponent = -exponent;
    }
    const std::int64_t magnitude = integer_digits > 0 ? integer_digits - 1 + exponent : exponent - fraction_zeros - 1;
    return magnitude < 0;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text) {
    if (!strip_plus(text)) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<double> parse_finite_real(std::string_view text) {
    if (!strip_plus(text)) return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ptr != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        if (!below_range(text)) return std::nullopt;
        return text[0] == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace engine
