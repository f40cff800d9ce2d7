/*
 * Decimal text through std::to_chars, which never consults the locale.
 */
#include "mcp/text.hpp"

#include <charconv>

namespace mcp {

std::string decimal(std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so 24 characters always suffice.
    char digits[24];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace mcp
