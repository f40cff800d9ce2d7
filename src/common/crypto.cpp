/*
 * Wraps libsodium for digests, hex, Base64, random bytes, UUIDs and wiping. Most functions call
 * `ready` first so `sodium_init` has run once; only `random_bytes` fails when that start failed.
 */
#include "common/crypto.hpp"

#include <sodium.h>

namespace common {
namespace {

// libsodium must be initialised once before any use; later calls are cheap and thread-safe.
bool ready() {
    // A function-local static is initialised once, even with concurrent callers; later calls
    // return the stored result.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::string encode_base64(std::string_view bytes, int variant) {
    ready();
    // The encoded length counts the terminating NUL, which the resize then trims. Three bytes in
    // the original variant give 5, then 4 characters.
    const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), variant);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variant);
    text.resize(std::char_traits<char>::length(text.c_str()));  // up to the terminating NUL
    return text;
}

}  // namespace

std::string sha256(std::string_view data) {
    ready();
    std::string digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return digest;
}

std::string hex(std::string_view bytes) {
    // Two digits per byte plus the NUL that `sodium_bin2hex` writes, which `pop_back` drops.
    // Sixteen bytes give 33, then 32 characters.
    std::string text(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    text.pop_back();
    return text;
}

std::string sha256_hex(std::string_view data) { return hex(sha256(data)); }

Result<std::string> random_bytes(std::size_t count) {
    if (!ready()) return fail("The system random source is unavailable.");
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), count);
    return bytes;
}

std::string base64(std::string_view bytes) { return encode_base64(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::string base64url(std::string_view bytes) {
    return encode_base64(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<std::string> base64_decode(std::string_view text) {
    ready();
    // Room for 3 bytes per 4 characters plus 3 spare; the decoder reports the real length. Eight
    // characters give room for 9 bytes.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // The end-pointer check refuses input where decoding stopped early. No characters are ignored,
    // so whitespace is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail("Invalid Base64 text.");
    bytes.resize(length);
    return bytes;
}

std::string uuid_v4() {
    ready();
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // The high nibble of byte 6 becomes 4 (version 4), and the top two bits of byte 8 become 10
    // (the variant).
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const std::string h = hex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
    // The 32 hex digits are grouped 8-4-4-4-12.
    return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' +
           h.substr(20);
}

}  // namespace common

namespace common {

void wipe(std::string& secret) {
    // Wiping up to capacity rather than size also clears bytes beyond the current length.
    sodium_memzero(secret.data(), secret.capacity());
    secret.clear();
}

}  // namespace common
