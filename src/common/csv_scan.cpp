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

namespace {
CsvScanned passed(const CsvScanSummary& summary) { return {summary.records, summary.pos}; }
}  // namespace

CsvScanned scan_records_accelerated(const CsvScanInput& in) { return passed(summarise_records_accelerated(in, {})); }
CsvScanned scan_records_portable(const CsvScanInput& in) { return passed(summarise_records_portable(in, {})); }
CsvScanned scan_records(const CsvScanInput& in) { return passed(summarise_records(in, {})); }

}  // namespace common
