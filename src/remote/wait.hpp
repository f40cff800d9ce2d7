#pragma once
// Driving the database clients' non-blocking calls on the calling thread: each step waits on
// the connection's socket with poll, never past the operation's deadline.
#include <chrono>
#include <expected>
#include <string>

#include "common/result.hpp"

namespace remote {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Why a client step did not finish: the client's own error text, or the deadline.
struct Failure {
    std::string text;
    bool timed_out = false;
};
template <class T>
using Attempt = common::Checked<T, Failure>;

inline std::unexpected<Failure> failure(std::string text) { return std::unexpected(Failure{std::move(text), false}); }
inline std::unexpected<Failure> timed_out() { return std::unexpected(Failure{{}, true}); }

enum class Ready { Timeout, Read, Write, Both };

// Waits until `fd` is ready for reading and/or writing (POLLIN/POLLOUT in `events`), or the
// deadline passes. An error or hang-up on the socket counts as ready, so the client sees it.
Ready wait_socket(int fd, short events, Deadline deadline);

}  // namespace remote
