#include "common/csv_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/csv_scan.hpp"
#include "common/file_read.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace common {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kCostPerField = sizeof(std::size_t);
// A record parsed inside the buffer cannot pass the record bound, so only the general path counts.
static_assert(kBufferSize * (1 + kCostPerField) < kMaxCsvRecordBytes);

using Bytes16 = unsigned char __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little, "the bulk scan reads lanes low byte first");

Bytes16 splat(char c) { return Bytes16{} + static_cast<unsigned char>(c); }

// Which of the 16 bytes at `p` equal one of the four given: 0xFF per hit byte, in two words.
struct Hits {
    std::uint64_t lanes[2];
};
Hits hits16(const char* p, Bytes16 a, Bytes16 b, Bytes16 c, Bytes16 d) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    auto hit = (v == a) | (v == b) | (v == c) | (v == d);
    Hits out;
    std::memcpy(out.lanes, &hit, 16);
    return out;
}

// First of `a`, `b` or `c` in [p, end), or `end`, sixteen bytes per step.
const char* find_any(const char* p, const char* end, char a, char b, char c) {
    const Bytes16 va = splat(a), vb = splat(b), vc = splat(c);
    while (end - p >= 16) {
        Hits h = hits16(p, va, vb, vc, vc);
        if (h.lanes[0]) return p + std::countr_zero(h.lanes[0]) / 8;
        if (h.lanes[1]) return p + 8 + std::countr_zero(h.lanes[1]) / 8;
        p += 16;
    }
    while (p < end && *p != a && *p != b && *p != c) ++p;
    return p;
}

}  // namespace

Result<CsvReader> CsvReader::open(const std::filesystem::path& path, char delimiter, bool header) {
    auto fd = open_for_reading(path);
    if (!fd) return fail(fd.error());
    return CsvReader(*fd, delimiter, header);
}

CsvReader::CsvReader(int fd, char delimiter, bool header)
    : fd_(fd), delimiter_(delimiter), header_(header), buffer_(kBufferSize) {}

CsvReader::CsvReader(CsvReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      delimiter_(other.delimiter_),
      header_(other.header_),
      mark_(other.mark_),
      first_read_(other.first_read_),
      first_pending_(other.first_pending_),
      skip_blank_lines_(other.skip_blank_lines_),
      first_(std::move(other.first_)),
      buffer_(std::move(other.buffer_)),
      buffer_offset_(other.buffer_offset_),
      pos_(other.pos_),
      end_(other.end_),
      eof_(other.eof_),
      field_limit_(other.field_limit_),
      passed_(other.passed_) {}

CsvReader::~CsvReader() {
    if (fd_ >= 0) ::close(fd_);
}

Result<bool> CsvReader::refill() {
    if (eof_) return false;
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(last_os_error());
    buffer_offset_ += end_;
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    if (got == 0) eof_ = true;
    return got > 0;
}

// Spreadsheet programs start their files with a byte-order mark; it is no part of the first
// field, so it must go before that field's opening quote is looked for.
Result<bool> CsvReader::byte_order_mark() {
    if (mark_) return *mark_;
    while (!eof_ && end_ < kUtf8ByteOrderMark.size()) {
        ssize_t got;
        do {
            got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return fail(last_os_error());
        if (got == 0) eof_ = true;
        end_ += static_cast<std::size_t>(got);
    }
    mark_ = std::string_view(buffer_.data(), end_).starts_with(kUtf8ByteOrderMark);
    if (*mark_) pos_ = kUtf8ByteOrderMark.size();
    return *mark_;
}

Result<const CsvRecord*> CsvReader::headers() {
    if (!first_read_) {
        if (auto mark = byte_order_mark(); !mark) return fail(mark.error());
        auto got = parse_first();
        if (!got) return fail(got.error());
        first_read_ = true;
        first_pending_ = *got && !header_;
        if (*got) {
            if (auto ok = check(first_); !ok) return fail(ok.error());
        }
    }
    return &first_;
}

// Blank lines before the first record are skipped like the ones after it once that record
// shows several fields; in a one-column file they are its first records, so it is read again
// from its start without skipping.
Result<bool> CsvReader::parse_first() {
    const std::uint64_t start = position();
    const bool blank_first = pos_ < end_ && (buffer_[pos_] == '\n' || buffer_[pos_] == '\r');
    skip_blank_lines_ = true;
    auto got = parse(first_);
    if (got && blank_first && (!*got || first_.size() == 1)) {
        if (auto back = seek(start); !back) return fail(back.error());
        skip_blank_lines_ = false;
        got = parse(first_);
    }
    if (got) skip_blank_lines_ = *got && first_.size() > 1;
    return got;
}

Result<bool> CsvReader::next(CsvRecord& record) {
    if (!first_read_) {
        if (auto first = headers(); !first) return fail(first.error());
    }
    if (first_pending_) {
        first_pending_ = false;
        record = first_;
        return true;
    }
    auto got = parse(record);
    if (!got || !*got) return got;
    if (auto ok = check(record); !ok) return fail(ok.error());
    return true;
}

Status CsvReader::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_os_error());
    buffer_offset_ = offset;
    pos_ = end_ = 0;
    eof_ = false;
    first_pending_ = false;
    return {};
}

std::uint64_t CsvReader::skip_buffered(std::uint64_t limit) {
    if (!first_read_ || first_pending_) return 0;
    const CsvScanned scanned =
        scan_records({std::string_view(buffer_.data(), end_), pos_, first_.size(), delimiter_, limit});
    pos_ = scanned.pos;
    return scanned.records;
}

Result<std::uint64_t> CsvReader::skip_segments(std::uint64_t limit, const CsvSegmentsPassed& passed) {
    if (!first_read_ || first_pending_) return 0;
    struct stat file;
    if (::fstat(fd_, &file) != 0) return fail(last_os_error());
    const CsvSegmentsScanned scanned = scan_segments(
        {.fd = fd_,
         .from = position(),
         .file_size = static_cast<std::uint64_t>(file.st_size),
         .width = first_.size(),
         .delimiter = delimiter_,
         .limit = limit},
        passed);
    if (scanned.records == 0) return 0;
    if (auto moved = seek(scanned.offset); !moved) return fail(moved.error());
    return scanned.records;
}

Status CsvReader::check(const CsvRecord& record) {
    // The first record sets the width; `first_` is only filled once headers() parsed it.
    if (&record != &first_ && record.size() != first_.size()) {
        return fail("record has " + std::to_string(record.size()) + " fields, but the first record has " +
                    std::to_string(first_.size()));
    }
    // Separators are ASCII, so the record is valid exactly when each field is; the field is
    // looked for only to name it.
    if (validate_utf8(record.bytes_)) return {};
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (auto ok = validate_utf8(record[i]); !ok) return fail(ok.error() + " in field " + std::to_string(i + 1));
    }
    return {};
}

// Nearly every record lies wholly inside the buffer. Such a record is parsed from one bitmask of
// delimiters, quotes and line ends per 16 bytes, and copied in as few pieces as its quotes allow:
// the bytes between fields stay in the record as its separators. A record that reaches the
// buffer's end, or a blank line to skip, is left to the general path.
bool CsvReader::parse_buffered(CsvRecord& record) {
    const char* data = buffer_.data();
    const char* start = data + pos_;
    const char* end = data + end_;
    record.clear();
    if (start == end) return false;
    if (skip_blank_lines_ && (*start == '\n' || *start == '\r')) return false;
    const Bytes16 delimiter = splat(delimiter_), quote = splat('"'), cr = splat('\r'), lf = splat('\n');
    const char* piece = start;  // the first byte not yet copied into the record
    const char* field = start;  // where the current field began
    const char* skip = start;   // hits before it are taken already (the second of a doubled quote)
    bool quoted = false;
    auto offset = [&](const char* at) { return record.bytes_.size() + static_cast<std::size_t>(at - piece); };
    for (const char* block = start; end - block >= 16; block += 16) {
        const Hits h = hits16(block, delimiter, quote, cr, lf);
        for (int half = 0; half < 2; ++half) {
            for (std::uint64_t lane = h.lanes[half]; lane;) {
                const int bit = std::countr_zero(lane);
                lane &= ~(0xFFull << bit);
                const char* at = block + half * 8 + bit / 8;
                if (at < skip) continue;
                const char c = *at;
                if (quoted) {
                    if (c != '"') continue;  // delimiters and line ends inside quotes are text
                    if (at + 1 == end) return false;
                    record.bytes_.append(piece, at);
                    if (at[1] == '"') {
                        record.bytes_.push_back('"');
                        piece = skip = at + 2;
                    } else {
                        piece = at + 1;  // text after the closing quote is kept as it is
                        quoted = false;
                    }
                    continue;
                }
                if (c == '"') {
                    if (at == field) {
                        record.bytes_.append(piece, at);
                        piece = at + 1;
                        quoted = true;
                    }
                    continue;
                }
                if (c == delimiter_) {
                    record.ends_.push_back(offset(at));
                    field = at + 1;
                    continue;
                }
                const char* next = at + 1;
                if (c == '\r') {
                    if (next == end) return false;
                    if (*next == '\n') ++next;
                }
                record.ends_.push_back(offset(at));
                record.bytes_.append(piece, at);
                pos_ = static_cast<std::size_t>(next - data);
                return true;
            }
        }
    }
    return false;
}

Status CsvReader::within_bounds(CsvRecord& record, std::size_t field_start) {
    // A record longer than the buffer may run on up to the bound. Room for all of it at once
    // spares the copies of growing step by step, which would double the peak; untouched room
    // costs no memory.
    constexpr std::size_t kRoom = kMaxCsvRecordBytes + 2 * kBufferSize;
    if (record.bytes_.size() > kBufferSize && record.bytes_.capacity() < kRoom) record.bytes_.reserve(kRoom);
    if (record.bytes_.size() - field_start > field_limit_) {
        passed_ = CsvBound::field;
        return fail("a field is longer than " + std::to_string(field_limit_) + " bytes");
    }
    if (record.bytes_.size() + kCostPerField * (record.ends_.size() + 1) > kMaxCsvRecordBytes) {
        passed_ = CsvBound::record;
        return fail("record is larger than " + std::to_string(kMaxCsvRecordBytes >> 20) + " MiB");
    }
    return {};
}

// Parses one record. The buffer may end anywhere, so every look at the next byte refills first.
// The record grows by at most a buffer's worth between two looks at its bounds.
Result<bool> CsvReader::parse(CsvRecord& record) {
    if (parse_buffered(record)) return true;
    record.clear();
    const char* data = buffer_.data();
    auto at_end = [&]() -> Result<bool> {
        if (pos_ < end_) return false;
        auto more = refill();
        if (!more) return fail(more.error());
        return !*more;
    };
    // A record end is CR, LF or CR LF; after a CR, swallow the LF that may follow it.
    auto finish_line = [&](char ended_by) -> Status {
        if (ended_by != '\r') return {};
        auto done = at_end();
        if (!done) return fail(done.error());
        if (!*done && data[pos_] == '\n') ++pos_;
        return {};
    };

    for (;;) {
        auto done = at_end();
        if (!done) return fail(done.error());
        if (*done) return false;
        char c = data[pos_];
        if (!skip_blank_lines_ || (c != '\n' && c != '\r')) break;
        ++pos_;
        if (auto ok = finish_line(c); !ok) return fail(ok.error());
    }

    for (;;) {  // one field per turn
        auto done = at_end();
        if (!done) return fail(done.error());
        if (*done) {
            record.ends_.push_back(record.bytes_.size());
            return true;
        }
        const std::size_t field_start = record.bytes_.size();
        bool quoted = data[pos_] == '"';
        if (quoted) ++pos_;
        for (;;) {  // runs of the field, quoted or not
            if (quoted) {
                const char* from = data + pos_;
                const char* quote = static_cast<const char*>(std::memchr(from, '"', end_ - pos_));
                const char* stop = quote ? quote : data + end_;
                record.bytes_.append(from, stop);
                pos_ = stop - data;
                if (auto ok = within_bounds(record, field_start); !ok) return fail(ok.error());
                if (!quote) {
                    auto more = at_end();
                    if (!more) return fail(more.error());
                    if (*more) return fail("a quoted field is not closed before the end of the file");
                    continue;
                }
                ++pos_;
                auto after = at_end();
                if (!after) return fail(after.error());
                if (*after) break;
                char c = data[pos_];
                if (c == '"') {
                    record.bytes_.push_back('"');
                    ++pos_;
                    continue;
                }
                quoted = false;  // text after the closing quote is kept as it is
                continue;
            }
            const char* from = data + pos_;
            const char* stop = find_any(from, data + end_, delimiter_, '\n', '\r');
            record.bytes_.append(from, stop);
            pos_ = stop - data;
            if (auto ok = within_bounds(record, field_start); !ok) return fail(ok.error());
            if (pos_ == end_) {
                auto more = at_end();
                if (!more) return fail(more.error());
                if (*more) break;
                continue;
            }
            char c = data[pos_];
            if (c == delimiter_) break;
            // A line end: the record is complete.
            ++pos_;
            record.ends_.push_back(record.bytes_.size());
            if (auto ok = finish_line(c); !ok) return fail(ok.error());
            return true;
        }
        // The field ended at a delimiter or at the end of the file.
        record.ends_.push_back(record.bytes_.size());
        auto done_after = at_end();
        if (!done_after) return fail(done_after.error());
        if (*done_after) return true;
        ++pos_;
        record.bytes_.push_back(delimiter_);
        if (auto ok = within_bounds(record, record.bytes_.size()); !ok) return fail(ok.error());
    }
}

}  // namespace common
