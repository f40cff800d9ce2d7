#pragma once
// File descriptor helpers.
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace common {

// Owns a file descriptor and closes it when dropped; -1 owns none.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Writes every byte, resuming after interruptions and short writes; fails with the OS error text.
Status write_all(int fd, std::string_view bytes);

}  // namespace common
