#include "common/csv_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/byte_masks.hpp"
#include "common/utf8.hpp"

namespace common {

namespace portable {

inline ByteMasks masks(const char* p, char delimiter) { return byte_masks(p, delimiter); }
inline std::uint64_t parity(std::uint64_t x) { return prefix_xor(x); }
inline int ones(std::uint64_t x) { return count_ones(x); }
// The baseline build checks text a character at a time.
inline bool whole_utf8(const char*) { return false; }

#include "common/csv_scan_loop.hpp"

}  // namespace portable

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2,bmi,popcnt,pclmul")

namespace avx2 {

inline ByteMasks masks(const char* p, char delimiter) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    auto gather = [](__m256i low_lanes, __m256i high_lanes) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low_lanes))) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high_lanes))) << 32;
    };
    auto equal = [&](char c) {
        const __m256i v = _mm256_set1_epi8(c);
        return gather(_mm256_cmpeq_epi8(low, v), _mm256_cmpeq_epi8(high, v));
    };
    return ByteMasks{equal('"'), equal(delimiter), equal('\r'), equal('\n'), gather(low, high)};
}

// Carry-less multiplication by all ones adds every lower bit into each bit: the prefix parity.
inline std::uint64_t parity(std::uint64_t x) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

inline int ones(std::uint64_t x) { return static_cast<int>(_mm_popcnt_u64(x)); }

// UTF-8 checked 32 bytes at a time by table look-ups on each byte's nibbles and the byte
// before it: every invalid pair of bytes sets a bit of its kind in all three tables, and a
// byte that must be the second or third continuation is checked against the lead two or three
// back. A block that fails is checked again a character at a time, which says where.
constexpr char kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
               kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6;
constexpr char kTwoConts = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

// The 16 entries of a table in both lanes.
inline __m256i table(const char (&t)[16]) {
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    return _mm256_broadcastsi128_si256(lane);
}

// `input` moved on by N bytes, the last N of `previous` coming in first.
template <int N>
inline __m256i shifted_in(__m256i input, __m256i previous) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

inline __m256i utf8_errors(__m256i input, __m256i previous) {
    static const char byte_1_high[16] = {
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // ASCII
        kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // continuation
        kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
    static const char byte_1_low[16] = {
        kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000};
    static const char byte_2_high[16] = {
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooShort, kTooShort, kTooShort, kTooShort};
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    auto high_nibble = [&](__m256i v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibble); };
    const __m256i prev1 = shifted_in<1>(input, previous);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(table(byte_1_high), high_nibble(prev1)),
                         _mm256_shuffle_epi8(table(byte_1_low), _mm256_and_si256(prev1, low_nibble))),
        _mm256_shuffle_epi8(table(byte_2_high), high_nibble(input)));
    // Bytes two after a lead of three or more, or three after a lead of four: continuations.
    const __m256i third = _mm256_subs_epu8(shifted_in<2>(input, previous), _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(shifted_in<3>(input, previous), _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    return _mm256_xor_si256(must_continue, special);
}

// Whether the 64 bytes at `p`, read as the start of a text, are whole valid characters.
inline bool whole_utf8(const char* p) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // A lead byte in the last three that needs more bytes than are left.
    const __m256i last_leads = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, char(0xF0 - 1),
                                                char(0xE0 - 1), char(0xC0 - 1));
    const __m256i errors = _mm256_or_si256(
        _mm256_or_si256(utf8_errors(low, _mm256_setzero_si256()), utf8_errors(high, low)),
        _mm256_subs_epu8(high, last_leads));
    return _mm256_testz_si256(errors, errors);
}

#include "common/csv_scan_loop.hpp"

}  // namespace avx2
#pragma GCC pop_options

bool accelerated_scan_supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("pclmul");
}

CsvScanSummary summarise_records_accelerated(const CsvScanInput& in, const CsvScanEntry& entry) {
    return avx2::scan(in, entry);
}

#else

bool accelerated_scan_supported() { return false; }
CsvScanSummary summarise_records_accelerated(const CsvScanInput& in, const CsvScanEntry& entry) {
    return portable::scan(in, entry);
}

#endif

CsvScanSummary summarise_records_portable(const CsvScanInput& in, const CsvScanEntry& entry) {
    return portable::scan(in, entry);
}

CsvScanSummary summarise_records(const CsvScanInput& in, const CsvScanEntry& entry) {
    static const auto chosen =
        accelerated_scan_supported() ? summarise_records_accelerated : summarise_records_portable;
    return chosen(in, entry);
}

CsvScanned scan_records(const CsvScanInput& in) {
    const CsvScanSummary summary = summarise_records(in, {});
    return {summary.records, summary.pos};
}

}  // namespace common
