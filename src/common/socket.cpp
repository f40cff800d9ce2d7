/*
 * Wraps socket descriptors in a move-only owner and builds loopback listeners and clients from
 * plain system calls. connect_loopback connects without blocking so the wait can be bounded, then
 * hands back a blocking socket. send_all and finish keep their own deadlines with poll. Sends pass
 * MSG_NOSIGNAL, and every socket made here is close-on-exec.
 */
#include "common/socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.hpp"

namespace common {
namespace {

// Port and address are stored in network byte order, as bind and connect expect them.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// True when the local and remote ends share one address and port; a failing query counts as not
// meeting itself.
bool connected_to_itself(int fd) {
    sockaddr_in ours{}, theirs{};
    socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0)
        return false;
    return ours.sin_port == theirs.sin_port && ours.sin_addr.s_addr == theirs.sin_addr.s_addr;
}

constexpr int kDrainPollMs = 100;

}  // namespace

// The self check keeps a self-move from closing the very descriptor it would keep.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

// SO_REUSEADDR lets the bind succeed while earlier connections on the port linger in TIME_WAIT. On
// each failure the Socket's destructor closes the descriptor.
Result<Socket> listen_loopback(std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return fail(last_os_error());
    int one = 1;
    if (::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return fail(last_os_error());
    const sockaddr_in addr = loopback(port);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail(last_os_error());
    if (::listen(s.fd(), SOMAXCONN) != 0) return fail(last_os_error());
    return s;
}

Status set_nonblocking(int fd, bool enabled) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return fail(last_os_error());
    const int wanted = enabled ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (::fcntl(fd, F_SETFL, wanted) != 0) return fail(last_os_error());
    return {};
}

std::uint16_t local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

// 2,500 ms splits into 2 s and 500,000 µs. A failure to set the option is ignored.
void set_read_timeout(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) return fail(last_os_error());
    const sockaddr_in addr = loopback(port);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return fail(last_os_error());
        pollfd p{s.fd(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return fail(last_os_error());
        if (ready == 0) return fail(os_error_text(ETIMEDOUT));
        // Once the socket turns writable, SO_ERROR holds the connect's outcome: 0, or the error.
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) return fail(os_error_text(error));
    }
    // With nothing listening, the kernel can pick the very port asked for as the source and the
    // socket meets itself (a TCP simultaneous open). It never answers and holds the port the
    // application wants to bind, so it counts as refused and the caller tries again. It is
    // dropped with a reset: a normal close would keep the port in TIME_WAIT for a minute, and
    // the application could not bind it meanwhile.
    if (connected_to_itself(s.fd())) {
        // Linger on with zero seconds makes the destructor's close send a reset.
        const linger abort{1, 0};
        ::setsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return fail(os_error_text(ECONNREFUSED));
    }
    if (auto blocking = set_nonblocking(s.fd(), false); !blocking) return fail(blocking.error());
    return s;
}

bool send_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        // MSG_DONTWAIT keeps each send from blocking, so the loop decides how long to wait; a
        // partial send moves the start forward.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        // One extra millisecond makes up for the remainder truncated to whole milliseconds, so the
        // wait does not end short of the deadline; each wait is capped at a minute and the
        // deadline is checked again after it.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000))) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// Only one send is tried: what does not fit at once is dropped, and the shutdown follows
// regardless.
void send_last(int fd, std::string_view bytes) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
}

// Taken by value, so the descriptor closes on return. The drain stops at end of stream, on a read
// error, or after kDrainLimit.
void finish(Socket socket) {
    if (!socket) return;
    ::shutdown(socket.fd(), SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + kDrainLimit;
    char sink[8192];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, kDrainPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) break;
        const ssize_t n = ::recv(socket.fd(), sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
}

}  // namespace common
