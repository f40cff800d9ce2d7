#pragma once
// Checks a minisign signature of a file: the key file and the signature file as Base64 texts
// (the form the application context and the release manifest carry them in), prehashed "ED"
// signatures (the file's BLAKE2b-512, read in pieces, so a large download never sits in memory)
// and legacy "Ed" ones (the file itself, mapped rather than read), and the global signature over
// the trusted comment. The signature is checked before the file is read at all.
//
// The trusted comment is the only signed text that says which release a signature is for, so a
// release's comment names it ("quorvane-sql 1.2.3") and the updater holds it against the version
// it offered: an older signed release served under a newer manifest version is refused.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace app::update {

inline constexpr const char* kBadSignature = "The update signature is not valid.";

// The trusted comment a release signature must carry.
std::string release_comment(std::string_view version);

// The signature's trusted comment once its global signature holds; any failure, malformed input
// included, answers `kBadSignature`. Needs no file, so a release can be refused before download.
common::Result<std::string> signed_comment(std::string_view public_key_b64, std::string_view signature_b64);

// Any failure, malformed input included, answers `kBadSignature`; a file that cannot be read
// answers its OS error.
common::Status verify_minisign(const std::filesystem::path& file, std::string_view public_key_b64,
                               std::string_view signature_b64);

}  // namespace app::update
