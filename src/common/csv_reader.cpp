#include "common/csv_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace common {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

using Bytes16 = unsigned char __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little, "the bulk scan reads lanes low byte first");

// First of `a`, `b` or `c` in [p, end), or `end`. Sixteen bytes per step: unquoted runs and
// quoted text make up nearly all of a file, so this loop sets the reader's speed.
const char* find_any(const char* p, const char* end, char a, char b, char c) {
    const Bytes16 va = Bytes16{} + static_cast<unsigned char>(a);
    const Bytes16 vb = Bytes16{} + static_cast<unsigned char>(b);
    const Bytes16 vc = Bytes16{} + static_cast<unsigned char>(c);
    while (end - p >= 16) {
        Bytes16 v;
        std::memcpy(&v, p, 16);
        auto hits = (v == va) | (v == vb) | (v == vc);
        std::uint64_t lanes[2];
        std::memcpy(lanes, &hits, 16);
        if (lanes[0]) return p + std::countr_zero(lanes[0]) / 8;
        if (lanes[1]) return p + 8 + std::countr_zero(lanes[1]) / 8;
        p += 16;
    }
    while (p < end && *p != a && *p != b && *p != c) ++p;
    return p;
}

bool is_ascii(std::string_view bytes) {
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        seen |= word;
    }
    for (; i < bytes.size(); ++i) seen |= static_cast<unsigned char>(bytes[i]);
    return (seen & 0x8080808080808080ull) == 0;
}


}  // namespace

Result<CsvReader> CsvReader::open(const std::filesystem::path& path, char delimiter, bool header) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(last_os_error());
    return CsvReader(fd, delimiter, header);
}

CsvReader::CsvReader(int fd, char delimiter, bool header)
    : fd_(fd), delimiter_(delimiter), header_(header), buffer_(kBufferSize) {}

CsvReader::CsvReader(CsvReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      delimiter_(other.delimiter_),
      header_(other.header_),
      first_read_(other.first_read_),
      first_pending_(other.first_pending_),
      first_(std::move(other.first_)),
      buffer_(std::move(other.buffer_)),
      pos_(other.pos_),
      end_(other.end_),
      eof_(other.eof_) {}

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
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    if (got == 0) eof_ = true;
    return got > 0;
}

Result<const CsvRecord*> CsvReader::headers() {
    if (!first_read_) {
        auto got = parse(first_);
        if (!got) return fail(got.error());
        first_read_ = true;
        first_pending_ = *got && !header_;
        if (*got) {
            if (auto ok = check(first_); !ok) return fail(ok.error());
        }
    }
    return &first_;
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

Status CsvReader::check(const CsvRecord& record) {
    // The first record sets the width; `first_` is only filled once headers() parsed it.
    if (&record != &first_ && record.size() != first_.size()) {
        return fail("record has " + std::to_string(record.size()) + " fields, but the first record has " +
                    std::to_string(first_.size()));
    }
    if (is_ascii(record.bytes_)) return {};
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (auto ok = validate_utf8(record[i]); !ok) return fail(ok.error() + " in field " + std::to_string(i + 1));
    }
    return {};
}

// Parses one record. The buffer may end anywhere, so every look at the next byte refills first.
Result<bool> CsvReader::parse(CsvRecord& record) {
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

    const bool skip_empty_lines = first_read_ && first_.size() > 1;
    for (;;) {
        auto done = at_end();
        if (!done) return fail(done.error());
        if (*done) return false;
        char c = data[pos_];
        if (!skip_empty_lines || (c != '\n' && c != '\r')) break;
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
        bool quoted = data[pos_] == '"';
        if (quoted) ++pos_;
        for (;;) {  // runs of the field, quoted or not
            if (quoted) {
                const char* from = data + pos_;
                const char* quote = static_cast<const char*>(std::memchr(from, '"', end_ - pos_));
                const char* stop = quote ? quote : data + end_;
                record.bytes_.append(from, stop);
                pos_ = stop - data;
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
        ++pos_;  // the delimiter
    }
}

}  // namespace common
