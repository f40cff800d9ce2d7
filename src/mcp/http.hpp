#pragma once
// The endpoint's own HTTP/1.1: one request per connection, read by hand because the accepted
// forms (bare LF, white-space runs, lenient Content-Length) and the answer bytes are fixed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

inline constexpr std::size_t kMaxHeaderNames = 101;

struct Request {
    std::string method;
    std::string path;  // the target up to its first '?'
    std::map<std::string, std::string, std::less<>> headers;  // lower-cased name -> trimmed value
    std::string body;
};

// The limits of reading one request.
struct ReadLimits {
    std::chrono::milliseconds timeout;  // the whole request, so a slow sender cannot hold a slot
    std::size_t buffer;                 // bytes taken in at a time
    std::size_t max_line;
    std::size_t max_head;  // request line and header lines together
    std::size_t max_body;
};

// Reads one request from the socket, all of it within the configured time. Nothing when the
// request is unreadable, timed out, malformed or over a limit: the caller answers 400. Lines and
// the whole head are capped as well, so a peer cannot grow memory one endless line at a time.
std::optional<Request> read_request(int fd, const ReadLimits& limits);

// An optional '+' then decimal digits fitting 64 bits; anything else is no length.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Whether a Content-Type value names JSON: "application/json" in any letter case, parameters
// such as a charset allowed.
bool is_json_type(std::string_view content_type);

inline constexpr std::string_view kAccepted =
    "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kMethodNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A complete response with the fixed header set; `status` is e.g. "200 OK".
std::string response(std::string_view status, std::string_view content_type, std::string_view body);

// Writes one JSON response, given up after `limit` (a client that stops reading must not hold
// its connection for ever); write failures are ignored.
void respond(int fd, std::string_view status, std::string_view json_body, std::chrono::milliseconds limit);

}  // namespace mcp
