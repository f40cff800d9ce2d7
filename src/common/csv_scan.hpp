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
    // Blocks are scanned only before it; the bytes after it are only looked at, for a CR's LF
    // or the rest of a character.
    std::size_t blocks_end = SIZE_MAX;
};

struct CsvScanned {
    std::uint64_t records = 0;  // records passed
    std::size_t pos = 0;        // where the first record not passed begins
};

// The scan for this CPU.
CsvScanned scan_records(const CsvScanInput& in);

// Whether this CPU has what the AVX2 scan needs.
bool accelerated_scan_supported();

// How the bytes before `pos` leave the reading there, for a scan that may begin anywhere.
struct CsvScanEntry {
    bool at_record_start = true;  // otherwise `pos` lies inside a record, whose end comes first
    bool inside_quotes = false;
    bool follows_separator = true;  // the byte before is a delimiter or line break outside quotes
    bool follows_line_break = true;
    bool follows_cr = false;
    bool follows_closing_quote = false;
    std::size_t checked = 0;  // bytes at `pos` that finish a character checked before it
};

// What a scan from an entry saw, all of it exact for that entry.
struct CsvScanSummary {
    // The record `pos` lies inside, when the scan did not begin at a record start: whether it
    // ended (passing every check but its width), whether it was a record rather than a skipped
    // blank line, and its delimiters from `pos` on.
    bool head_ended = false;
    bool head_is_record = false;
    std::size_t head_delimiters = 0;
    std::uint64_t records = 0;  // records passed after the head
    std::size_t pos = 0;        // where the first record not passed begins
    bool stopped = false;       // a check failed for the record at `pos`, or for the head if it did not end
    // Where the scan ended without stopping: the record still open there (the head, if it did
    // not end) and the reading's state.
    std::size_t open_delimiters = 0;
    std::size_t valid_to = 0;  // the bytes from `pos` + `checked` up to it are whole UTF-8 sequences
    bool inside_quotes = false;
    bool after_closing_quote = false;  // the last byte closes quotes, so a quote next is a doubled one
};

// The scan for this CPU from any entry.
CsvScanSummary summarise_records(const CsvScanInput& in, const CsvScanEntry& entry);
// The baseline scan, also the reference the faster one is tested against.
CsvScanSummary summarise_records_portable(const CsvScanInput& in, const CsvScanEntry& entry);
// The AVX2 scan; only where `accelerated_scan_supported()`.
CsvScanSummary summarise_records_accelerated(const CsvScanInput& in, const CsvScanEntry& entry);

}  // namespace common
