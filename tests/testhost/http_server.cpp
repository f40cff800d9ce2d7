#include "http_server.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/os_error.hpp"
#include "common/unicode.hpp"

namespace testhost {
namespace {

constexpr std::size_t kMaxHead = 1024 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 413: return "Payload Too Large";
        default: return "Internal Server Error";
    }
}

// Reads the request head and body; nothing when the peer sent no complete request.
std::optional<Request> read_request(int fd) {
    std::string data;
    char buffer[8192];
    std::size_t head_end;
    for (;;) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) break;
        if (data.size() > kMaxHead) return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto first = line.find(' ');
    auto second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    request.method = line.substr(0, first);
    request.path = line.substr(first + 1, second - first - 1);
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view header = rest.substr(0, end);
        rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
        auto colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        request.headers[common::ascii_lower(std::string(header.substr(0, colon)))] = value;
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        auto [ptr, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), length);
        if (ec != std::errc() || ptr != it->second.data() + it->second.size() || length > kMaxBody) return std::nullopt;
    }
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    request.body.resize(length);
    return request;
}

}  // namespace

Socket::~Socket() { ::close(fd_); }

bool Socket::send_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool respond(Socket& socket, int status, std::string_view content_type, std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                       "\r\nContent-Type: " + std::string(content_type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    return socket.send_all(head) && socket.send_all(body);
}

common::Result<std::unique_ptr<HttpServer>> HttpServer::listen(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return common::fail(common::last_os_error());
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        auto error = common::last_os_error();
        ::close(fd);
        return common::fail(error);
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return std::unique_ptr<HttpServer>(new HttpServer(fd, ntohs(address.sin_port)));
}

HttpServer::~HttpServer() { ::close(fd_); }

void HttpServer::serve(Handler handler) {
    for (;;) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::thread([client, handler] {
            auto socket = std::make_shared<Socket>(client);
            auto request = read_request(client);
            if (!request) {
                respond(*socket, 400, "text/plain", "bad request");
                return;
            }
            handler(*request, socket);
        }).detach();
    }
}

}  // namespace testhost
