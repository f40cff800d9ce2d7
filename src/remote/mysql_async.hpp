#pragma once
// Driving one of libmariadb's non-blocking calls (`*_start` / `*_cont`) to its end: between
// steps the caller's `wait` blocks on the socket until it is ready, or gives the call up.
#include <mysql.h>
#include <poll.h>

#include <string>

#include "common/utf8.hpp"

namespace remote {

inline std::string mysql_error_text(MYSQL* conn) { return common::lossy_utf8(mysql_error(conn)); }

// The poll events a libmariadb wait status asks for.
inline short mysql_poll_events(int status) {
    short events = 0;
    if (status & MYSQL_WAIT_READ) events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
    return events;
}

// `wait(fd, events)` returns false to abandon the call where it stands. The client retries its
// read or write after each wake-up, so handing back the status it waited for is enough.
template <class Wait, class Start, class Continue>
bool mysql_drive(MYSQL* conn, Wait wait, Start start, Continue cont) {
    for (int status = start(); status;) {
        if (!wait(mysql_get_socket(conn), mysql_poll_events(status))) return false;
        status = cont(status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT));
    }
    return true;
}

}  // namespace remote
