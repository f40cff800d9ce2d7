#pragma once
// Passing over whole CSV records inside a read buffer with every check the parser makes, 64
// bytes per step. The loop is built once for the baseline instruction set and once more for
// CPUs with AVX2, carry-less multiplication and a population count; the one for the CPU the
// program runs on is chosen when it is first needed.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common {

struct CsvScanInput {
    std::string_view buffer;  // the bytes read so far; scanning never passes its end
    std::size_t pos = 0;      // where the next record begins, outside quotes
    std::size_t width = 0;    // fields per record, from the first record
    char delimiter = ',';
    std::uint64_t limit = 0;  // records to pass at most
};

struct CsvScanned {
    std::uint64_t records = 0;  // records passed
    std::size_t pos = 0;        // where the first record not passed begins
};

// The scan for this CPU.
CsvScanned scan_records(const CsvScanInput& in);

// The baseline scan, also the reference the faster one is tested against.
CsvScanned scan_records_portable(const CsvScanInput& in);
// The AVX2 scan; only where `accelerated_scan_supported()`.
bool accelerated_scan_supported();
CsvScanned scan_records_accelerated(const CsvScanInput& in);

}  // namespace common
