#pragma once
// Streaming CSV reader: one-byte delimiter, double-quoted fields with doubled inner quotes,
// CR, LF or CRLF record ends, every record as long as the first, every field valid UTF-8.
// Memory stays at one read buffer plus the current record, whatever the file's size.
//
// A UTF-8 byte-order mark at the very start of the file is dropped; anywhere else it is text.
// A completely empty line is skipped when the first record has more than one field (it can
// never be a valid record there), before that record too; in a one-column file it is a record
// of one empty field.
// A quote inside an unquoted field, or text after a closing quote, is kept as it is.
//
// No record is ever held beyond a fixed bound, so a file that is one endless line cannot take
// the memory with it: reading stops as soon as a record's bytes plus 8 per field pass
// kMaxCsvRecordBytes, or a field passes the limit a caller set with `limit_fields`.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv_segment_scan.hpp"
#include "common/result.hpp"

namespace common {

inline constexpr std::size_t kMaxCsvRecordBytes = 64 << 20;
inline constexpr std::size_t kNoFieldLimit = SIZE_MAX;
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Which bound ended a read, if any.
enum class CsvBound { none, record, field };

// One record: the fields' bytes, each followed by one separator byte but the last, and where
// each field ends.
class CsvRecord {
public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        std::size_t begin = i == 0 ? 0 : ends_[i - 1] + 1;
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

private:
    friend class CsvReader;
    void clear() {
        bytes_.clear();
        ends_.clear();
    }
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

class CsvReader {
public:
    // Opens the file read-only. Failure: the OS error text.
    static Result<CsvReader> open(const std::filesystem::path& path, char delimiter, bool header);

    CsvReader(CsvReader&& other) noexcept;
    CsvReader& operator=(CsvReader&&) = delete;
    CsvReader(const CsvReader&) = delete;
    ~CsvReader();

    // Whether the file begins with a UTF-8 byte-order mark, which reading passes over.
    Result<bool> byte_order_mark();

    // The first record of the file (no fields for an empty file). With `header` off it is
    // also the first record `next` returns.
    Result<const CsvRecord*> headers();

    // The next data record into `record`; false at the end of the file. After a failure the
    // reader must not be used again.
    Result<bool> next(CsvRecord& record);

    // Passes over whole data records that lie in the read buffer, up to `limit` of them, with
    // every check `next` makes; how many it passed. It stops early, possibly at 0, wherever
    // it cannot be sure (a record reaching past the buffer, non-UTF-8 bytes, a record of
    // another length); `next` then reads the following record, or reports it.
    std::uint64_t skip_buffered(std::uint64_t limit);
    // The same over the file ahead, read in segments by several threads, for when many records
    // lie before what is wanted; `passed` hears of the records passed along the way. The
    // reader then stands after the records passed.
    Result<std::uint64_t> skip_segments(std::uint64_t limit, const CsvSegmentsPassed& passed);

    // From the next record on, a field longer than `bytes` ends the read. A record that lies
    // whole in the read buffer is returned as it is, so callers still check its fields.
    void limit_fields(std::size_t bytes) { field_limit_ = bytes; }
    // After a failed read: the bound that ended it.
    CsvBound passed() const { return passed_; }

    // The byte offset in the file where the next record's text begins.
    std::uint64_t position() const { return buffer_offset_ + pos_; }
    // Continues at `offset`, a `position()` met after a data record by an earlier reader of
    // the same unchanged file with the same settings; only after `headers()`.
    Status seek(std::uint64_t offset);

    char delimiter() const { return delimiter_; }

private:
    CsvReader(int fd, char delimiter, bool header);
    Result<bool> parse_first();
    bool parse_buffered(CsvRecord& record);
    Result<bool> parse(CsvRecord& record);
    Status check(const CsvRecord& record);
    Result<bool> refill();
    Status within_bounds(CsvRecord& record, std::size_t field_start);

    int fd_;
    char delimiter_;
    bool header_;
    std::optional<bool> mark_;  // known once the file's first bytes were looked at
    bool first_read_ = false;     // the first record has been parsed into first_
    bool first_pending_ = false;  // `header` off: first_ still has to be returned as data
    bool skip_blank_lines_ = false;
    CsvRecord first_;
    std::vector<char> buffer_;
    std::uint64_t buffer_offset_ = 0;  // where in the file the buffer's first byte lies
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::size_t field_limit_ = kNoFieldLimit;
    CsvBound passed_ = CsvBound::none;
};

}  // namespace common
