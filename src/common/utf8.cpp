#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace common {
namespace {

// What starts at `i`: a valid sequence of `length` bytes, an invalid one of `length` bytes
// (the maximal prefix that could have begun a valid sequence, at least 1), or a sequence
// cut off by the end of the text.
struct Step {
    enum Kind { Valid, Invalid, Incomplete } kind;
    std::size_t length;
};

Step step(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) return {Step::Valid, 1};
    std::size_t need;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {Step::Invalid, 1};
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return {Step::Incomplete, k};
        const std::uint8_t b = byte(i + k);
        const bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return {Step::Invalid, k};
    }
    return {Step::Valid, need};
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Text is mostly ASCII: pass over it a word at a time.
        std::uint64_t word;
        while (i + 8 <= bytes.size()) {
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == bytes.size()) break;
        const Step s = step(bytes, i);
        if (s.kind != Step::Valid) break;
        i += s.length;
    }
    return i;
}

Status validate_utf8(std::string_view bytes) {
    const std::size_t i = valid_utf8_prefix(bytes);
    if (i == bytes.size()) return {};
    const Step s = step(bytes, i);
    if (s.kind == Step::Invalid)
        return fail("invalid utf-8 sequence of " + std::to_string(s.length) + " bytes from index " + std::to_string(i));
    return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
}

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t i) {
    const Step s = step(bytes, i);
    return {s.length, s.kind == Step::Valid};
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Step s = step(bytes, i);
        if (s.kind == Step::Valid)
            out.append(bytes.substr(i, s.length));
        else
            out.append(kReplacementCharacter);
        i += s.length;
    }
    return out;
}

}  // namespace common
