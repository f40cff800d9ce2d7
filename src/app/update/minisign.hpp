#pragma once
// Checks a minisign signature: the key file and the signature file as Base64 texts (the form the
// application context and the release manifest carry them in), "Ed" (the data itself) and
// prehashed "ED" (its BLAKE2b-512) signatures, and the global signature over the trusted comment.
#include <string_view>

#include "common/result.hpp"

namespace app::update {

inline constexpr const char* kBadSignature = "The update signature is not valid.";

// Any failure, malformed input included, answers `kBadSignature`.
common::Status verify_minisign(std::string_view data, std::string_view public_key_b64,
                               std::string_view signature_b64);

}  // namespace app::update
