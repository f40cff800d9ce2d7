#pragma once
#include <cstdint>
#include <string>

namespace mcp {

// Decimal digits, whatever locale the process runs under.
std::string decimal(std::uint64_t value);

}  // namespace mcp
