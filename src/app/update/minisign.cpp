/*
 * Checks minisign signatures with libsodium. parse decodes both Base64 files, checks line layout,
 * lengths and the matching key id, and verifies the global signature over the signature bytes plus
 * the trusted comment before anything uses the result. signed_comment returns that comment.
 * verify_minisign opens the file and picks verify_prehashed, which streams a BLAKE2b-512 digest,
 * for "ED", or verify_legacy, which maps the whole file, for "Ed". Every malformed or failing
 * signature collapses into kBadSignature, and only file access errors give OS text.
 */
#include "app/update/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto.hpp"
#include "common/fd.hpp"
#include "common/os_error.hpp"

namespace app::update {
namespace {

// Length of the key id that follows the 2-byte algorithm tag in both the decoded key and
// signature.
constexpr std::size_t kKeyIdBytes = 8;

// The lines of a key or signature file without their line ends; empty lines are dropped.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line(text.substr(0, end));
        // Drops a trailing carriage return, so "a\r\n\nb" gives {"a", "b"}.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(std::move(line));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

// Reinterprets without copying, so the pointer is valid only while s's storage lives.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct Parsed {
    std::string key;        // the whole decoded key: "Ed", key id, public key
    std::string signature;  // the whole decoded signature: algorithm, key id, signature
    // The 64-byte global signature over the signature and trusted comment.
    std::string global;
    std::string comment;    // the trusted comment's text
    // True for the "ED" tag, which signs a digest rather than the file.
    bool prehashed = false;
};

// Skips the 2-byte tag and the 8-byte key id; parse's length check makes the 32 bytes after them
// present.
const unsigned char* public_key(const Parsed& parsed) { return bytes(parsed.key) + 2 + kKeyIdBytes; }
std::string_view signature_bytes(const Parsed& parsed) {
    return std::string_view(parsed.signature).substr(2 + kKeyIdBytes);
}

std::optional<Parsed> parse(std::string_view public_key_b64, std::string_view signature_b64) {
    auto key_file = common::base64_decode(public_key_b64);
    auto sig_file = common::base64_decode(signature_b64);
    if (!key_file || !sig_file) return std::nullopt;
    auto key_lines = lines(*key_file);
    auto sig_lines = lines(*sig_file);
    // A key file has exactly two non-empty lines, and a signature file four: untrusted comment,
    // signature, trusted comment, global signature.
    if (key_lines.size() != 2 || sig_lines.size() != 4) return std::nullopt;
    if (!key_lines[0].starts_with("untrusted comment:") || !sig_lines[0].starts_with("untrusted comment:"))
        return std::nullopt;
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!sig_lines[2].starts_with(kTrusted)) return std::nullopt;

    auto key = common::base64_decode(key_lines[1]);
    auto signature = common::base64_decode(sig_lines[1]);
    auto global = common::base64_decode(sig_lines[3]);
    if (!key || !signature || !global) return std::nullopt;
    // 2 + 8 + 32 = 42 bytes, starting with the tag "Ed".
    if (key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || !key->starts_with("Ed")) return std::nullopt;
    // 2 + 8 + 64 = 74 bytes for the signature and 64 for the global one.
    if (signature->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || global->size() != crypto_sign_BYTES)
        return std::nullopt;
    // The key id in the signature must equal the key's, so a signature by another key is refused
    // before any cryptography.
    if (signature->compare(2, kKeyIdBytes, *key, 2, kKeyIdBytes) != 0) return std::nullopt;
    std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") return std::nullopt;
    Parsed parsed{std::move(*key), std::move(*signature), std::move(*global), sig_lines[2].substr(kTrusted.size()),
                  algorithm == "ED"};
    // The global signature binds the trusted comment to this signature; it needs no file data.
    std::string comment = std::string(signature_bytes(parsed)) + parsed.comment;
    // Signed text is the 64 signature bytes followed by the comment, so changing either breaks it.
    if (crypto_sign_verify_detached(bytes(parsed.global), bytes(comment), comment.size(), public_key(parsed)) != 0)
        return std::nullopt;
    return parsed;
}

common::Result<bool> verify_prehashed(int fd, const Parsed& parsed) {
    crypto_generichash_state state;
    // A failed hash init gives false, which verify_minisign reports as kBadSignature.
    if (crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX) != 0) return false;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read is retried rather than failed.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return common::fail(common::last_os_error());
        if (n == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (crypto_generichash_final(&state, digest, sizeof digest) != 0) return false;
    // The signature covers the 64-byte unkeyed digest, not the file bytes.
    return crypto_sign_verify_detached(bytes(signature_bytes(parsed)), digest, sizeof digest, public_key(parsed)) == 0;
}

common::Result<bool> verify_legacy(int fd, const Parsed& parsed) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return common::fail(common::last_os_error());
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap of length 0 fails, so an empty file is verified over zero bytes directly.
    if (size == 0)
        return crypto_sign_verify_detached(bytes(signature_bytes(parsed)), nullptr, 0, public_key(parsed)) == 0;
    // A private read-only mapping, unmapped before the result is returned.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return common::fail(common::last_os_error());
    bool good = crypto_sign_verify_detached(bytes(signature_bytes(parsed)), static_cast<const unsigned char*>(mapped),
                                            size, public_key(parsed)) == 0;
    ::munmap(mapped, size);
    return good;
}

}  // namespace

// The program's name, a space, then the version text as given.
std::string release_comment(std::string_view version) { return "quorvane-sql " + std::string(version); }

common::Result<std::string> signed_comment(std::string_view public_key_b64, std::string_view signature_b64) {
    // sodium_init returns 0 or 1 when it is ready, and a negative value only on failure.
    if (sodium_init() < 0) return common::fail(kBadSignature);
    auto parsed = parse(public_key_b64, signature_b64);
    if (!parsed) return common::fail(kBadSignature);
    return std::move(parsed->comment);
}

common::Status verify_minisign(const std::filesystem::path& path, std::string_view public_key_b64,
                               std::string_view signature_b64) {
    if (sodium_init() < 0) return common::fail(kBadSignature);
    auto parsed = parse(public_key_b64, signature_b64);
    if (!parsed) return common::fail(kBadSignature);
    common::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return common::fail("The update cannot be checked: " + common::last_os_error());
    // The algorithm comes from the signature's own tag, which parse has already restricted to two
    // values.
    auto good = parsed->prehashed ? verify_prehashed(file.get(), *parsed) : verify_legacy(file.get(), *parsed);
    // good holds an error only for read or map failures; a signature mismatch goes on as false.
    if (!good) return common::fail("The update cannot be checked: " + good.error());
    if (!*good) return common::fail(kBadSignature);
    return {};
}

}  // namespace app::update
