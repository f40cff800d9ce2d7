#pragma once
// Checks a minisign signature of a file: the key file and the signature file as Base64 texts
// (the form the application context and the release manifest carry them in), prehashed "ED"
// signatures (the file's BLAKE2b-512, read in pieces, so a large download never sits in memory)
// and legacy "Ed" ones (the file itself, mapped rather than read), and the global signature over
// the trusted comment. The signature is checked before the file is read at all.
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace app::update {

inline constexpr const char* kBadSignature = "The update signature is not valid.";

// Any failure, malformed input included, answers `kBadSignature`; a file that cannot be read
// answers its OS error.
common::Status verify_minisign(const std::filesystem::path& file, std::string_view public_key_b64,
                               std::string_view signature_b64);

}  // namespace app::update
