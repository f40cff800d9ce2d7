#pragma once
// A read from a socket whose reads have a time limit (SO_RCVTIMEO). The kernel never restarts
// such a read after a signal, even one that nobody handles and that is then dropped: a child's
// SIGCHLD that comes while the thread that started it has every signal blocked, as a thread
// being started has for a moment, wakes some other thread's read with EINTR.
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace testing_support {

// recv(2), started again after a signal: the bytes read, 0 at the end of the stream, or -1 with
// errno set (EAGAIN once the time limit has passed).
inline ssize_t timed_receive(int fd, char* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, into, size, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace testing_support
