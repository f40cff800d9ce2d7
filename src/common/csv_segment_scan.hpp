#pragma once
// Passing over many CSV records ahead of a reader with several threads. The file ahead is cut
// into fixed segments; workers read each into a buffer of their own and summarise it for the
// state it most likely begins in (outside quotes), and for the others (inside quotes, right
// after a closing quote) where that reading fails or a quote stands before the segment. The
// summaries are joined in file order, each taken for the state the one before it left, which
// the join summarises itself where no worker did, so the join is exact. It stops before the
// first record any check fails for (and before a record longer than a segment), so that the
// reader's own parsing judges it. Memory stays at one segment per worker and one for the join.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace common {

inline constexpr std::size_t kCsvSegmentBytes = 256 * 1024;

struct CsvSegmentScanInput {
    int fd = -1;                  // read with pread only, so the descriptor's offset stays
    std::uint64_t from = 0;       // where a record begins, outside quotes
    std::uint64_t file_size = 0;  // nothing at or past it is read
    std::size_t width = 0;        // fields per record, from the first record
    char delimiter = ',';
    std::uint64_t limit = 0;  // records to pass at most
    std::size_t segment_bytes = kCsvSegmentBytes;  // a multiple of 64
    unsigned threads = 0;                          // 0: one per core, at most 8
};

struct CsvSegmentsScanned {
    std::uint64_t records = 0;  // records passed
    std::uint64_t offset = 0;   // where the first record not passed begins
};

// Records passed so far, and where the record after them begins; after each joined segment,
// on the calling thread.
using CsvSegmentsPassed = std::function<void(std::uint64_t records, std::uint64_t offset)>;

// Every worker has ended when it returns.
CsvSegmentsScanned scan_segments(const CsvSegmentScanInput& in, const CsvSegmentsPassed& passed);

}  // namespace common
