/*
 * Runs a loopback TCP listener on a port the kernel picks and, for each accepted peer of this same
 * user, a thread that dials the Unix socket and copies bytes both ways until either side ends.
 * `mutex_` guards `threads_` and `open_`, which the acceptor and every pump thread change. A
 * single write to `wake_` ends every `poll` at once, because nothing reads the eventfd back and it
 * stays readable. The destructor keeps a fixed order: wake everyone, join the acceptor so no pump
 * can be added, shut down the open sockets, join the pumps, then close the listener and the
 * eventfd.
 */
#include "remote/tls_relay.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/os_error.hpp"
#include "common/peer.hpp"

namespace remote {
namespace {

int connect_unix(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The bound is `>=` because the terminating NUL, copied below as `size() + 1` bytes, must also
    // fit in `sun_path`.
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Moves what `from` has to `to`; false once either side is done.
bool forward(int from, int to) {
    char buffer[16384];
    ssize_t got;
    do {
        got = ::recv(from, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    // Zero means the peer closed its side and negative is an error; both end the pump.
    if (got <= 0) return false;
    for (ssize_t sent = 0; sent < got;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the whole process.
        ssize_t put = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        sent += put;
    }
    return true;
}

}  // namespace

common::Result<std::unique_ptr<TlsRelay>> TlsRelay::start(std::string socket) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return common::fail(common::last_os_error());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding with port 0 lets the kernel choose a free port, and `getsockname` reads it back into
    // `address`, so `port()` reports it.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(listener, 16) < 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        auto error = common::last_os_error();
        ::close(listener);
        return common::fail(error);
    }
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        auto error = common::last_os_error();
        ::close(listener);
        return common::fail(error);
    }
    std::unique_ptr<TlsRelay> relay(new TlsRelay(listener, ntohs(address.sin_port), wake, std::move(socket)));
    // The raw pointer stays valid because the destructor joins this thread before any member goes
    // away.
    relay->acceptor_ = std::thread([r = relay.get()] { r->accept_loop(); });
    return relay;
}

TlsRelay::TlsRelay(int listener, std::uint16_t port, int wake, std::string socket)
    : listener_(listener), port_(port), wake_(wake), socket_(std::move(socket)) {}

TlsRelay::~TlsRelay() {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The pumps are joined outside the lock, because each pump locks `mutex_` on its way out
        // and would deadlock otherwise.
        threads.swap(threads_);
        // Shutting a socket down wakes a pump that is blocked in `recv` or `send`, which polling
        // `wake_` alone cannot do.
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads) t.join();
    ::close(listener_);
    ::close(wake_);
}

void TlsRelay::accept_loop() {
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake signal is checked before `accept`, so a pending client is not taken once
        // shutdown has begun.
        if (waits[1].revents) return;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // A peer of another local user is closed at once, without any thread or Unix connection.
        if (!common::peer_is_same_user(client)) {
            ::close(client);
            continue;
        }
        std::lock_guard lock(mutex_);
        open_.insert(client);
        threads_.emplace_back([this, client] { pump(client); });
    }
}

void TlsRelay::pump(int client) {
    // If the Unix socket cannot be reached, the client is only closed.
    int server = connect_unix(socket_);
    if (server >= 0) {
        std::lock_guard lock(mutex_);
        open_.insert(server);
    }
    if (server >= 0) {
        for (;;) {
            pollfd waits[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(waits, 3, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (waits[2].revents) break;
            if (waits[0].revents && !forward(client, server)) break;
            if (waits[1].revents && !forward(server, client)) break;
        }
    }
    std::lock_guard lock(mutex_);
    for (int fd : {server, client}) {
        if (fd < 0) continue;
        // The descriptor is erased from `open_` before it is closed and under the lock, so the
        // destructor never shuts down a number the kernel has already handed out again.
        open_.erase(fd);
        ::close(fd);
    }
}

}  // namespace remote
