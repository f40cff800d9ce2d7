/*
 * Polls one socket until it is ready or has an error, or until the deadline passes. The clock is
 * read again on every pass, so an interrupted poll or an empty one simply waits again for the time
 * left.
 */
#include "remote/wait.hpp"

#include <poll.h>

#include <cerrno>

namespace remote {

Ready wait_socket(int fd, short events, Deadline deadline) {
    if (fd < 0) return Ready::Both;  // the client reports what is wrong with it
    for (;;) {
        // Rounding up keeps 0.4 ms left as a 1 ms wait instead of an early Timeout.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Ready::Timeout;
        pollfd p{fd, events, 0};
        // The timeout is capped at 1,000,000 ms so it fits poll's int; a later deadline takes
        // several passes.
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;  // the loop re-checks the deadline
        if (n < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return Ready::Both;
        bool in = p.revents & POLLIN, out = p.revents & POLLOUT;
        return in && out ? Ready::Both : in ? Ready::Read : Ready::Write;
    }
}

}  // namespace remote
