/*
 * Builds HTTP/1.1 responses with a fixed header set and writes them to the socket within a time
 * limit.
 */
#include "mcp/http.hpp"
#include "common/socket.hpp"

namespace mcp {

std::string response(std::string_view status, std::string_view content_type, std::string_view body) {
    std::string out;
    // 128 bytes leaves room for the status line and the fixed headers, so building the response
    // usually needs one allocation.
    out.reserve(128 + body.size());
    out.append("HTTP/1.1 ").append(status).append("\r\n");
    out.append("Content-Type: ").append(content_type).append("\r\n");
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    out.append("Cache-Control: no-store\r\nConnection: close\r\n\r\n");
    out.append(body);
    return out;
}

void respond(int fd, std::string_view status, std::string_view json_body, std::chrono::milliseconds limit) {
    (void)common::send_all(fd, response(status, "application/json", json_body), limit);
}

}  // namespace mcp
