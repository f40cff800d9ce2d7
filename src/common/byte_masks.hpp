#pragma once
// Sixty-four bytes at a time as bit masks, bit i standing for byte i, so a scanner can find
// quotes, delimiters and line ends with a few vector compares instead of byte by byte.
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common {

struct ByteMasks {
    std::uint64_t quote = 0;
    std::uint64_t delimiter = 0;
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
    std::uint64_t high = 0;  // bytes outside ASCII
};

#if defined(__SSE2__)

inline ByteMasks byte_masks(const char* p, char delimiter) {
    const __m128i quote = _mm_set1_epi8('"'), delim = _mm_set1_epi8(delimiter), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n');
    ByteMasks m;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        auto bits = [k](__m128i lanes) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(lanes))) << (16 * k);
        };
        m.quote |= bits(_mm_cmpeq_epi8(v, quote));
        m.delimiter |= bits(_mm_cmpeq_epi8(v, delim));
        m.cr |= bits(_mm_cmpeq_epi8(v, cr));
        m.lf |= bits(_mm_cmpeq_epi8(v, lf));
        m.high |= bits(v);
    }
    return m;
}

#else

namespace detail {
inline constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ull;
// The top bit of each of the eight bytes, gathered into the low eight bits.
inline std::uint64_t gather(std::uint64_t tops) { return ((tops & kHigh) * 0x0002040810204081ull) >> 56; }
// Top bit set in exactly the bytes of `word` equal to `c`.
inline std::uint64_t equal(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (0x0101010101010101ull * c);
    return ~(((x & kLow7) + kLow7) | x) & kHigh;
}
}  // namespace detail

inline ByteMasks byte_masks(const char* p, char delimiter) {
    ByteMasks m;
    for (int k = 0; k < 8; ++k) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * k, 8);
        const int shift = 8 * k;
        m.quote |= detail::gather(detail::equal(word, '"')) << shift;
        m.delimiter |= detail::gather(detail::equal(word, static_cast<unsigned char>(delimiter))) << shift;
        m.cr |= detail::gather(detail::equal(word, '\r')) << shift;
        m.lf |= detail::gather(detail::equal(word, '\n')) << shift;
        m.high |= detail::gather(word) << shift;
    }
    return m;
}

#endif

// std::popcount, without a call into the compiler's runtime where the baseline instruction
// set has no population count.
inline int count_ones(std::uint64_t x) {
#if defined(__POPCNT__) || defined(__aarch64__)
    return std::popcount(x);
#else
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
}

// Bit i set when bits 0 to i of `x` hold an odd number of ones.
inline std::uint64_t prefix_xor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

}  // namespace common
