/*
 * Parses semantic version text into `Version` and orders two versions. `parse_version` validates
 * and drops "+build" first, then splits "-pre" into identifiers, then requires exactly three
 * numeric core parts. `compare` orders by the core numbers, then by pre-release identifiers.
 */
#include "app/update/version.hpp"

#include <algorithm>
#include <charconv>

namespace app::update {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<unsigned long long> number(std::string_view s) {
    // Leading zeros are refused: "01" fails, "0" passes. `from_chars` also fails when the value
    // overflows `unsigned long long`.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    // Empty parts are kept: "1..2" gives three parts with an empty middle, which the callers
    // reject, and "" gives one empty part.
    for (std::size_t start = 0;;) {
        auto at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool identifier(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    // The first '+' starts the build metadata. For "1.2.3-rc.1+b.7" the identifiers "b" and "7"
    // are checked, then discarded.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    Version v;
    // The first '-' starts the pre-release, so later hyphens stay inside identifiers: "1.0.0-x-y"
    // gives `pre` ["x-y"].
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // An all-digit pre-release identifier must obey `number`'s rules, so "01" is refused
            // while "0a" is accepted.
            if (!identifier(part) || (all_digits(part) && !number(part))) return std::nullopt;
            v.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // A pre-release precedes its release.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Numeric identifiers have no leading zeros, so the longer one is larger: "9" precedes
            // "10". Equal lengths fall through to a byte comparison. No numeric conversion is
            // done, so there is no overflow.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers precede alphanumeric ones
        }
        if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    }
    // With all shared identifiers equal, the shorter list precedes: "alpha" precedes "alpha.1".
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace app::update
