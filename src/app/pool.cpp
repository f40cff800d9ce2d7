#include "app/pool.hpp"

#include <system_error>
#include <thread>

namespace app {

BlockingPool::BlockingPool(std::chrono::milliseconds idle_linger) : linger_(idle_linger) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    drained_.wait(lock, [&] { return live_ == 0; });
}

common::Status BlockingPool::submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size()) {
        wake_.notify_one();
        return {};
    }
    try {
        std::thread(&BlockingPool::work, this).detach();
    } catch (const std::system_error& e) {
        // Still under the lock, so the task is the last one queued and nobody has taken it.
        queue_.pop_back();
        return common::fail(std::string("Could not start a worker thread: ") + e.what());
    }
    ++live_;
    return {};
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return live_;
}

void BlockingPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woken = wake_.wait_for(lock, linger_, [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woken) break;
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
        }
        task = nullptr;  // the task's captures go before the pool may be released
        lock.lock();
    }
    // Notified under the lock: once it is released this thread touches nothing of the pool.
    --live_;
    drained_.notify_all();
}

}  // namespace app
