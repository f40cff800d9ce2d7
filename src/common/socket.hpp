#pragma once
// Loopback TCP sockets for the AI-app endpoint, its relay and the sign-in listener. Every
// descriptor is close-on-exec and no write raises SIGPIPE.
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace common {

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Bound and listening on 127.0.0.1 (port 0 picks a free one), SO_REUSEADDR set.
// Failure: the OS error text.
Result<Socket> listen_loopback(std::uint16_t port);
Status set_nonblocking(int fd, bool enabled);
std::uint16_t local_port(int fd);
void set_read_timeout(int fd, std::chrono::milliseconds limit);

// Connects to 127.0.0.1:port, giving up after `limit`. Failure: the OS error text; a socket
// that met itself instead of a listener is refused.
Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit);

// How long an answered peer may go on sending before it is cut off.
inline constexpr auto kDrainLimit = std::chrono::seconds(2);

// Writes everything within `limit`, however slowly the peer reads; false when the peer is gone,
// the write fails or the time is up.
bool send_all(int fd, std::string_view bytes, std::chrono::milliseconds limit);

// Sends a last answer short enough for a fresh socket's buffer without waiting, so no peer can
// stall it, and shuts our side for writing.
void send_last(int fd, std::string_view bytes);

// Ends the conversation without a reset: our side is shut for writing, then whatever the peer
// still sends is read and dropped for a short while, so it sees the answer already written.
void finish(Socket socket);

}  // namespace common
