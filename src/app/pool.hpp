#pragma once
// The blocking pool behind every asynchronous command and file drop. It grows on demand: a
// file dialog or a long remote run holds its thread, so a fixed small pool could deadlock.
// Idle threads linger briefly for reuse and then end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "common/result.hpp"

namespace app {

class BlockingPool {
public:
    explicit BlockingPool(std::chrono::milliseconds idle_linger = std::chrono::seconds(10));
    // Waits for every submitted task to finish.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Starts `task` at once on an idle thread or a new one. A task that throws is contained
    // here; callers that owe an answer catch on their own. When no thread can be started the
    // task is dropped unrun and the failure is the system's message.
    common::Status submit(std::function<void()> task);

    std::size_t threads() const;

private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::function<void()>> queue_;
    std::chrono::milliseconds linger_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace app
