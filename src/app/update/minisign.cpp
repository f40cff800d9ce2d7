#include "app/update/minisign.hpp"

#include <sodium.h>

#include <string>
#include <vector>

#include "common/crypto.hpp"

namespace app::update {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

// The lines of a key or signature file without their line ends; empty lines are dropped.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line(text.substr(0, end));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(std::move(line));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

common::Status check(std::string_view data, std::string_view public_key_b64, std::string_view signature_b64) {
    auto failed = common::fail(kBadSignature);
    auto key_file = common::base64_decode(public_key_b64);
    auto sig_file = common::base64_decode(signature_b64);
    if (!key_file || !sig_file) return failed;
    auto key_lines = lines(*key_file);
    auto sig_lines = lines(*sig_file);
    if (key_lines.size() != 2 || sig_lines.size() != 4) return failed;
    if (!key_lines[0].starts_with("untrusted comment:") || !sig_lines[0].starts_with("untrusted comment:"))
        return failed;
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!sig_lines[2].starts_with(kTrusted)) return failed;

    auto key = common::base64_decode(key_lines[1]);
    auto signature = common::base64_decode(sig_lines[1]);
    auto global = common::base64_decode(sig_lines[3]);
    if (!key || !signature || !global) return failed;
    if (key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || !key->starts_with("Ed")) return failed;
    if (signature->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || global->size() != crypto_sign_BYTES)
        return failed;
    if (signature->compare(2, kKeyIdBytes, *key, 2, kKeyIdBytes) != 0) return failed;
    const unsigned char* public_key = bytes(*key) + 2 + kKeyIdBytes;
    std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    std::string_view sig = std::string_view(*signature).substr(2 + kKeyIdBytes);

    std::string signed_data;
    if (algorithm == "ED") {
        signed_data.resize(crypto_generichash_BYTES_MAX);
        if (crypto_generichash(reinterpret_cast<unsigned char*>(signed_data.data()), signed_data.size(), bytes(data),
                               data.size(), nullptr, 0) != 0)
            return failed;
    } else if (algorithm == "Ed") {
        signed_data = data;
    } else {
        return failed;
    }
    if (crypto_sign_verify_detached(bytes(sig), bytes(signed_data), signed_data.size(), public_key) != 0)
        return failed;

    std::string comment = std::string(sig) + sig_lines[2].substr(kTrusted.size());
    if (crypto_sign_verify_detached(bytes(*global), bytes(comment), comment.size(), public_key) != 0) return failed;
    return {};
}

}  // namespace

common::Status verify_minisign(std::string_view data, std::string_view public_key_b64,
                               std::string_view signature_b64) {
    if (sodium_init() < 0) return common::fail(kBadSignature);
    return check(data, public_key_b64, signature_b64);
}

}  // namespace app::update
