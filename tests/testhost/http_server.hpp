#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the test host: one thread per connection, one
// request per connection. A handler either answers with `respond` or keeps the socket (events).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace testhost {

struct Request {
    std::string method;
    std::string path;  // as sent, query included
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();
    int fd() const { return fd_; }
    bool send_all(std::string_view bytes);

private:
    int fd_;
};

// Writes a complete response; the connection closes after it.
bool respond(Socket& socket, int status, std::string_view content_type, std::string_view body);

// The socket is shared so a handler can keep it (server-sent events) after returning.
using Handler = std::function<void(const Request&, const std::shared_ptr<Socket>&)>;

class HttpServer {
public:
    // Port 0 picks a free one.
    static common::Result<std::unique_ptr<HttpServer>> listen(std::uint16_t port);
    ~HttpServer();
    std::uint16_t port() const { return port_; }
    // Accepts forever on the calling thread.
    [[noreturn]] void serve(Handler handler);

private:
    HttpServer(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_;
    std::uint16_t port_;
};

}  // namespace testhost
