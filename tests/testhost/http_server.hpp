#pragma once
// The test host's HTTP/1.1 server on 127.0.0.1 (cpp-httplib): one request per connection, each
// on a thread of its own, so event streams that stay open never hold up other requests.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace httplib {
class DataSink;
class Server;
struct Response;
}  // namespace httplib

namespace testhost {

struct Request {
    std::string method;
    std::string path;  // as sent, query included
    std::string body;
};

// The open body of an answer, written by its connection's thread. `send` returns once the bytes
// are written, so they leave in order and before whatever the caller does next.
class BodyStream {
public:
    explicit BodyStream(std::string first) : pending_(std::move(first)), queued_(1) {}
    // False once the connection has closed.
    bool send(std::string_view bytes);

    // The connection's side: writes what was sent, waiting for it; false once writing failed.
    bool pump(httplib::DataSink& sink);
    void close();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::uint64_t queued_;
    std::uint64_t written_ = 0;
    bool closed_ = false;
};

// A handler's answer, written once the handler has returned.
class Reply {
public:
    void send(int status, std::string_view content_type, std::string body);
    // An answer whose body stays open, beginning with `first`.
    std::shared_ptr<BodyStream> stream(std::string_view content_type, std::string first);
    // Runs once the answer has been written, or writing it failed.
    void then(std::function<void()> after) { after_ = std::move(after); }

private:
    friend class HttpServer;
    int status_ = 500;
    std::string content_type_ = "text/plain";
    std::string body_;
    std::shared_ptr<BodyStream> stream_;
    std::function<void()> after_;
};

using Handler = std::function<void(const Request&, Reply&)>;

class HttpServer {
public:
    // Port 0 picks a free one.
    static common::Result<std::unique_ptr<HttpServer>> listen(std::uint16_t port);
    ~HttpServer();
    std::uint16_t port() const { return port_; }
    // Accepts forever on the calling thread.
    [[noreturn]] void serve(Handler handler);

private:
    HttpServer(std::unique_ptr<httplib::Server> server, std::uint16_t port);
    static void answer(Reply& reply, httplib::Response& response);
    std::unique_ptr<httplib::Server> server_;
    std::uint16_t port_;
};

}  // namespace testhost
