#include "common/csv_segment_scan.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "common/csv_scan.hpp"

namespace common {

namespace {

constexpr std::size_t kBefore = 1;  // the byte before a segment tells how its first byte is read
constexpr std::size_t kAfter = 3;   // a CR's LF, or the rest of a character begun in the segment
constexpr std::size_t kAhead = 2;   // segments per worker summarised before the join needs them
constexpr unsigned kMaxThreads = 8;

// The states the reading may be in where a segment begins. Outside quotes, a quote right after
// a closing one is a doubled quote and opens them again; after a quote that was text it is text.
enum State { kOutside, kInside, kAfterClosingQuote, kStates };

State state_after(const CsvScanSummary& summary) {
    if (summary.inside_quotes) return kInside;
    return summary.after_closing_quote ? kAfterClosingQuote : kOutside;
}

// A segment summarised for states it may begin in, with positions in the file.
struct Segment {
    bool read = false;        // false: the read failed or came short; the join stops there
    std::uint64_t start = 0;  // the segment's first byte
    std::size_t checked = 0;  // bytes at its start that continue a character begun before it
    std::optional<CsvScanSummary> states[kStates];
};

// How the byte before a segment leaves its first byte, when the reading is in `state` there.
CsvScanEntry entry_after(char before, State state, char delimiter, std::size_t checked) {
    const bool outside = state != kInside;
    const bool line_break = before == '\n' || before == '\r';
    return CsvScanEntry{
        .at_record_start = false,
        .inside_quotes = !outside,
        .follows_separator = outside && (line_break || before == delimiter),
        .follows_line_break = outside && line_break,
        .follows_cr = outside && before == '\r',
        .follows_closing_quote = state == kAfterClosingQuote,
        .checked = checked,
    };
}

bool read_at(int fd, char* to, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, to + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Segment `index`, read into `buffer` (room for kBefore + a segment + kAfter bytes), summarised
// for the state `wanted`, or without one for the states the join is likely to want: outside
// quotes, and the others only where that reading fails a check (a segment that begins inside
// quotes, read as outside them, soon meets a record of the wrong width), so that a file is read
// about once, not once per state. The first segment begins where a record does, outside quotes,
// with the fresh entry.
Segment summarise(const CsvSegmentScanInput& in, std::uint64_t index, std::vector<char>& buffer,
                  std::optional<State> wanted = std::nullopt) {
    Segment segment;
    segment.start = in.from + index * in.segment_bytes;
    const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(segment.start, kBefore));
    const std::size_t size = before + in.segment_bytes + kAfter;
    if (!read_at(in.fd, buffer.data(), size, segment.start - before)) return segment;
    segment.read = true;
    const CsvScanInput scan{
        .buffer = std::string_view(buffer.data(), size),
        .pos = before,
        .width = in.width,
        .delimiter = in.delimiter,
        .limit = UINT64_MAX,
        .blocks_end = before + in.segment_bytes,
    };
    auto in_file = [&](CsvScanSummary summary) {
        summary.pos += segment.start - before;
        summary.valid_to += segment.start - before;
        return summary;
    };
    if (index == 0) {
        segment.states[kOutside] = in_file(summarise_records(scan, CsvScanEntry{.at_record_start = false}));
        return segment;
    }
    // Continuation bytes are 10xxxxxx; a character has at most three of them.
    while (segment.checked < 3 && (static_cast<unsigned char>(buffer[before + segment.checked]) & 0xC0) == 0x80) {
        ++segment.checked;
    }
    const char previous = buffer[before - 1];
    auto summary_for = [&](State state) {
        return in_file(summarise_records(scan, entry_after(previous, state, in.delimiter, segment.checked)));
    };
    if (wanted) {
        segment.states[*wanted] = summary_for(*wanted);
        return segment;
    }
    segment.states[kOutside] = summary_for(kOutside);
    // Only a quote closes quotes, and right after a closing one only a quote is read otherwise.
    if (previous == '"') {
        segment.states[kAfterClosingQuote] =
            buffer[before] == '"' ? summary_for(kAfterClosingQuote) : segment.states[kOutside];
    }
    if (segment.states[kOutside]->stopped) segment.states[kInside] = summary_for(kInside);
    return segment;
}

// The summaries taken in file order. A record that straddles two segments is judged here, from
// the delimiters on both sides of the edge.
class Join {
public:
    explicit Join(const CsvSegmentScanInput& in)
        : width_(in.width), limit_(in.limit), valid_to_(in.from), passed_{0, in.from} {}

    // False where the reader's own parsing must go on, from `passed().offset`.
    bool take(const Segment& segment) {
        if (!segment.read || !segment.states[state_] || passed_.records == limit_) return false;
        const CsvScanSummary& summary = *segment.states[state_];
        // The straddling record: checked as text on both sides, ended in this segment (one
        // longer than a segment is left to the parser, which bounds records) and, unless a
        // skipped blank line, as wide as the first record.
        if (valid_to_ < segment.start + segment.checked || !summary.head_ended) return false;
        if (summary.head_is_record && open_delimiters_ + summary.head_delimiters != width_ - 1) return false;
        const std::uint64_t records = (summary.head_is_record ? 1 : 0) + summary.records;
        if (records > limit_ - passed_.records) return false;
        passed_ = {passed_.records + records, summary.pos};
        open_delimiters_ = summary.open_delimiters;
        valid_to_ = summary.valid_to;
        state_ = state_after(summary);
        return !summary.stopped;
    }

    CsvSegmentsScanned passed() const { return passed_; }
    // The state the next segment begins in.
    State state() const { return state_; }

private:
    std::size_t width_;
    std::uint64_t limit_;
    // The record open at the end of the segments taken.
    std::size_t open_delimiters_ = 0;
    std::uint64_t valid_to_;
    State state_ = kOutside;
    CsvSegmentsScanned passed_;
};

}  // namespace

CsvSegmentsScanned scan_segments(const CsvSegmentScanInput& in, const CsvSegmentsPassed& passed) {
    Join join(in);
    if (in.width == 0 || in.limit == 0 || in.file_size < in.from + kAfter) return join.passed();
    const std::uint64_t count = (in.file_size - in.from - kAfter) / in.segment_bytes;
    if (count == 0) return join.passed();
    unsigned threads = in.threads ? in.threads : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, count));

    std::mutex mutex;
    std::condition_variable ready;    // a summary arrived
    std::condition_variable_any room;  // the join took one, so workers may go further ahead
    std::vector<std::optional<Segment>> ring(threads * kAhead);  // segment i at i % size
    std::uint64_t next = 0;    // the next segment for a worker
    std::uint64_t joined = 0;  // segments the join took
    std::vector<std::vector<char>> buffers(threads, std::vector<char>(kBefore + in.segment_bytes + kAfter));
    std::vector<char> own;  // the join's, for a state no worker summarised

    // Declared last, so the workers are stopped and joined before anything they use goes, on
    // every way out.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    auto work = [&](std::stop_token stop, unsigned t) {
        for (;;) {
            std::uint64_t index;
            {
                std::unique_lock lock(mutex);
                room.wait(lock, stop, [&] { return next == count || next < joined + ring.size(); });
                if (stop.stop_requested() || next == count) return;
                index = next++;
            }
            Segment segment = summarise(in, index, buffers[t]);
            {
                std::lock_guard lock(mutex);
                ring[index % ring.size()] = std::move(segment);
            }
            ready.notify_one();
        }
    };
    // Where no thread can start, the reader passes the records alone, as it would anyway.
    try {
        for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work, t);
    } catch (const std::system_error&) {
        if (workers.empty()) return join.passed();
    }
    for (std::uint64_t index = 0; index < count; ++index) {
        Segment segment;
        {
            std::unique_lock lock(mutex);
            std::optional<Segment>& slot = ring[index % ring.size()];
            ready.wait(lock, [&] { return slot.has_value(); });
            segment = std::move(*slot);
            slot.reset();
            joined = index + 1;
        }
        room.notify_all();
        if (segment.read && !segment.states[join.state()]) {
            own.resize(kBefore + in.segment_bytes + kAfter);
            segment = summarise(in, index, own, join.state());
        }
        const bool more = join.take(segment);
        passed(join.passed().records, join.passed().offset);
        if (!more) break;
    }
    for (auto& worker : workers) worker.request_stop();
    return join.passed();
}

}  // namespace common
