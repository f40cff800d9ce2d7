#pragma once
// An HTTP/1.1 client over loopback for tests (cpp-httplib): one request per connection, and a
// reader of server-sent events.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

// Commands may wait long on a busy machine; a test's own time limit ends one that never answers.
inline constexpr std::chrono::minutes kAnswerWait{10};

inline httplib::Client loopback_client(std::uint16_t port) {
    // httplib writes with plain send(): a server that has gone would otherwise end the test by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(kAnswerWait);
    return client;
}

// Waits for the whole answer; throws when there is none.
inline httplib::Response http(std::uint16_t port, std::string_view method, std::string_view path,
                              std::string_view body = "") {
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    if (method != "GET") request.set_header("Content-Type", "application/json");
    auto result = loopback_client(port).send(request);
    if (!result)
        throw std::runtime_error(std::string(method) + " " + std::string(path) + ": " + httplib::to_string(result.error()));
    return result.value();
}

// A connection to an event stream; `next` returns the data of the next event.
class EventStream {
public:
    EventStream(std::uint16_t port, const std::string& path) : client_(loopback_client(port)) {
        reader_ = std::thread([this, path] {
            client_.Get(path, [this](const char* data, std::size_t size) {
                std::lock_guard lock(mutex_);
                buffer_.append(data, size);
                changed_.notify_all();
                return true;
            });
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
        // Connected once the server has sent its head and first comment.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return complete(); })) {
            lock.unlock();
            client_.stop();
            reader_.join();
            throw std::runtime_error("no event stream at " + path);
        }
        buffer_.erase(0, buffer_.find("\n\n") + 2);
    }
    ~EventStream() {
        client_.stop();
        reader_.join();
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto end = buffer_.find("\n\n");
            if (end != std::string::npos) {
                std::string event = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                if (event.starts_with("data: ")) return event.substr(6);
                continue;
            }
            if (ended_ || !changed_.wait_until(lock, deadline, [&] { return ended_ || complete(); })) return std::nullopt;
        }
    }

private:
    bool complete() const { return buffer_.find("\n\n") != std::string::npos; }

    httplib::Client client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    bool ended_ = false;
    std::thread reader_;
};

}  // namespace testing_support
