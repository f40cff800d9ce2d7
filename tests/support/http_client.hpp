#pragma once
// A plain HTTP/1.1 client over loopback for tests: one request per connection, and a reader of
// server-sent events.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

struct HttpResponse {
    int status = 0;
    std::string head;
    std::string body;
};

inline int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    return fd;
}

inline void send_request(int fd, std::string_view method, std::string_view path, std::string_view body) {
    std::string request = std::string(method) + " " + std::string(path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method != "GET") request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    for (std::string_view rest = request; !rest.empty();) {
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until the server closes the connection.
inline HttpResponse http(std::uint16_t port, std::string_view method, std::string_view path,
                         std::string_view body = "") {
    int fd = connect_loopback(port);
    send_request(fd, method, path, body);
    std::string data;
    char buffer[8192];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    HttpResponse response;
    auto end = data.find("\r\n\r\n");
    if (data.size() < 12 || end == std::string::npos) throw std::runtime_error("incomplete response: " + data);
    response.status = std::stoi(data.substr(9, 3));
    response.head = data.substr(0, end);
    response.body = data.substr(end + 4);
    return response;
}

// A connection to an event stream; `next` returns the data of the next event.
class EventStream {
public:
    EventStream(std::uint16_t port, std::string_view path) : fd_(connect_loopback(port)) {
        send_request(fd_, "GET", path, "");
        // Connected once the server has sent its head and first comment.
        while (buffer_.find("\n\n") == std::string::npos) read_some(std::chrono::seconds(10));
        buffer_.erase(0, buffer_.find("\n\n") + 2);
    }
    ~EventStream() { ::close(fd_); }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto end = buffer_.find("\n\n");
            if (end != std::string::npos) {
                std::string event = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                if (event.starts_with("data: ")) return event.substr(6);
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(left)) return std::nullopt;
        }
    }

private:
    bool read_some(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char chunk[8192];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string buffer_;
};

}  // namespace testing_support
