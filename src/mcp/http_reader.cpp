/*
 * Reads one HTTP request from a socket under a single deadline. Reader buffers received bytes and
 * hands out lines, charging every head byte against the line and head caps; it also reads bodies
 * of an exact length. read_request parses the request line, then the headers up to the first blank
 * line, then a body of the stated Content-Length. Any read failure, timeout, crossed cap or
 * invalid UTF-8 ends with nothing.
 */
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "mcp/http.hpp"

namespace mcp {
namespace {

class Reader {
public:
    // The deadline is fixed here, at construction, so every read of this request shares one time
    // budget.
    Reader(int fd, const ReadLimits& limits)
        : fd_(fd), deadline_(std::chrono::steady_clock::now() + limits.timeout), buffer_(limits.buffer),
          max_line_(limits.max_line), max_head_(limits.max_head) {}

    // Appends one line, its line feed included, to `line`; at the end of the stream the line
    // may be shorter or empty. False on a read failure or when a cap is crossed.
    bool read_line(std::string& line) {
        line.clear();
        for (;;) {
            if (pos_ == len_) {
                if (eof_) return true;
                if (!fill()) return false;
                continue;
            }
            const char* start = buffer_.data() + pos_;
            const char* lf = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
            const std::size_t take = lf ? static_cast<std::size_t>(lf - start) + 1 : len_ - pos_;
            // Both caps are checked before appending, so a line is refused as soon as its length
            // would cross either one, even before its line feed arrives.
            if (line.size() + take > max_line_ || head_ + take > max_head_) return false;
            line.append(start, take);
            pos_ += take;
            head_ += take;
            if (lf) return true;
        }
    }

    // Exactly `count` bytes, those already buffered first. The text grows only with what
    // arrives: an announced length is the peer's claim, not memory to set aside for it.
    bool read_exact(std::string& out, std::size_t count) {
        out.clear();
        while (out.size() < count) {
            // More bytes are needed. This fails when the stream had already ended, when the
            // receive failed, or when the fresh receive reports end of stream before count bytes
            // arrived.
            if (pos_ == len_ && (eof_ || !fill() || eof_)) return false;
            const std::size_t take = std::min(count - out.size(), len_ - pos_);
            out.append(buffer_.data() + pos_, take);
            pos_ += take;
        }
        return true;
    }

private:
    bool fill() {
        const ssize_t n = receive(buffer_.data(), buffer_.size());
        if (n < 0) return false;
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        eof_ = n == 0;
        return true;
    }

    // Waits for bytes no later than the request's deadline; -1 once it has passed.
    ssize_t receive(char* into, std::size_t size) {
        for (;;) {
            // Rounded up, so a deadline less than a millisecond away still polls for 1 ms rather
            // than 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd readable{fd_, POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            if (ready < 0 && errno != EINTR) return -1;
            // Zero means poll timed out, and an EINTR leaves ready negative; both loop back, and
            // the deadline check ends the wait once it has passed.
            if (ready <= 0) continue;
            // Non-blocking, so readiness that vanishes before the read loops back instead of
            // stalling past the deadline.
            const ssize_t n = ::recv(fd_, into, size, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return n;
        }
    }

    int fd_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<char> buffer_;
    std::size_t max_line_;
    std::size_t max_head_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    // Head bytes taken so far across all lines, checked against max_head.
    std::size_t head_ = 0;
    bool eof_ = false;
};


}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    for (char c : value)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    // Example: "+42" gives 42, while "4 2" and "" give nothing; a value above 2^64-1 makes
    // from_chars report out of range.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
}

bool is_json_type(std::string_view content_type) {
    return common::ascii_lower(std::string(common::trim(content_type.substr(0, content_type.find(';'))))) ==
           "application/json";
}

std::optional<Request> read_request(int fd, const ReadLimits& limits) {
    Reader reader(fd, limits);
    Request request;

    std::string line;
    if (!reader.read_line(line) || !common::validate_utf8(line)) return std::nullopt;
    const auto pieces = common::split_whitespace(line);
    if (pieces.size() < 2) return std::nullopt;
    request.method = pieces[0];
    request.path = pieces[1].substr(0, pieces[1].find('?'));

    for (;;) {
        if (!reader.read_line(line) || !common::validate_utf8(line)) return std::nullopt;
        const std::string_view trimmed = common::trim(line);
        // A line of only white space, including a bare LF or CRLF, ends the head.
        if (trimmed.empty()) break;
        // Counted by distinct names: a repeated name replaces its earlier value and does not add
        // to the count.
        if (request.headers.size() >= kMaxHeaderNames) return std::nullopt;
        const std::size_t colon = line.find(':');
        // A header line without a colon is skipped, not treated as an error.
        if (colon == std::string::npos) continue;
        const std::string_view text(line);
        request.headers.insert_or_assign(common::ascii_lower(std::string(common::trim(text.substr(0, colon)))),
                                         std::string(common::trim(text.substr(colon + 1))));
    }

    const auto length = request.headers.find("content-length");
    if (length != request.headers.end()) {
        // A length that does not parse leaves the body empty rather than refusing the request.
        if (const auto n = parse_content_length(length->second)) {
            if (*n > limits.max_body) return std::nullopt;
            if (!reader.read_exact(request.body, static_cast<std::size_t>(*n))) return std::nullopt;
        }
    }
    return request;
}

}  // namespace mcp
