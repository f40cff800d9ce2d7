#include "http_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include <httplib.h>

namespace testhost {
namespace {

constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

// A thread per connection in place of httplib's fixed pool: every page keeps an event stream
// open for as long as it lives, and each holds its connection's thread.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
    void shutdown() override {}
};

// The address is reusable at once (a test restarts the host on the port it had), and no child
// process inherits the listener.
void listener_options(socket_t fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

bool BodyStream::send(std::string_view bytes) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    if (bytes.empty()) return true;
    pending_ += bytes;
    const auto ticket = ++queued_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return written_ >= ticket || closed_; });
    return written_ >= ticket;
}

bool BodyStream::pump(httplib::DataSink& sink) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pending_.empty() || closed_; });
    if (closed_) return false;
    const std::string bytes = std::exchange(pending_, {});
    const auto sent = queued_;
    lock.unlock();
    const bool written = sink.write(bytes.data(), bytes.size());
    lock.lock();
    if (written) written_ = sent;
    else closed_ = true;
    changed_.notify_all();
    return written;
}

void BodyStream::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void Reply::send(int status, std::string_view content_type, std::string body) {
    status_ = status;
    content_type_ = content_type;
    body_ = std::move(body);
}

std::shared_ptr<BodyStream> Reply::stream(std::string_view content_type, std::string first) {
    status_ = 200;
    content_type_ = content_type;
    stream_ = std::make_shared<BodyStream>(std::move(first));
    return stream_;
}

common::Result<std::unique_ptr<HttpServer>> HttpServer::listen(std::uint16_t port) {
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new ThreadPerConnection; };
    server->set_socket_options(listener_options);
    // One request per connection: no idle connection is ever closed under a client's next request.
    server->set_keep_alive_max_count(1);
    server->set_payload_max_length(kMaxBody);
    const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                                : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return common::fail("cannot bind 127.0.0.1:" + std::to_string(port));
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(server), static_cast<std::uint16_t>(bound)));
}

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server, std::uint16_t port)
    : server_(std::move(server)), port_(port) {}

HttpServer::~HttpServer() = default;

// Every body goes out through a content provider: httplib compresses only bodies it holds, so
// each answer leaves as it was made, and the provider's releaser runs once it has been written.
void HttpServer::answer(Reply& reply, httplib::Response& response) {
    response.status = reply.status_;
    response.set_header("Cache-Control", "no-store");
    if (auto stream = reply.stream_) {
        response.set_content_provider(
            reply.content_type_, [stream](std::size_t, httplib::DataSink& sink) { return stream->pump(sink); },
            [stream, after = std::move(reply.after_)](bool) {
                stream->close();
                if (after) after();
            });
        return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body_));
    response.set_content_provider(
        body->size(), reply.content_type_,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body->data() + offset, length);
        },
        [after = std::move(reply.after_)](bool) {
            if (after) after();
        });
}

void HttpServer::serve(Handler handler) {
    auto route = [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        Reply reply;
        handler(Request{request.method, request.target, request.body}, reply);
        answer(reply, response);
    };
    constexpr const char* kEveryPath = ".*";
    server_->Get(kEveryPath, route).Post(kEveryPath, route).Put(kEveryPath, route);
    server_->Patch(kEveryPath, route).Delete(kEveryPath, route).Options(kEveryPath, route);
    server_->listen_after_bind();
    std::fputs("qvsql-testhost: the listener stopped\n", stderr);
    std::_Exit(1);
}

}  // namespace testhost
