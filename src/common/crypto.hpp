#pragma once
// Hashing, randomness and Base64 through libsodium.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

std::string hex(std::string_view bytes);         // lowercase
std::string sha256_hex(std::string_view data);  // lowercase
std::string sha256(std::string_view data);      // the 32 digest bytes
Result<std::string> random_bytes(std::size_t count);
std::string base64(std::string_view bytes);  // standard alphabet, padded
std::string base64url(std::string_view bytes);  // URL-safe alphabet, no '=' padding
Result<std::string> base64_decode(std::string_view text);
std::string uuid_v4();

}  // namespace common

namespace common {

// Overwrites the whole buffer of `secret` (a moved-from string keeps its old bytes there),
// then empties it.
void wipe(std::string& secret);

}  // namespace common
