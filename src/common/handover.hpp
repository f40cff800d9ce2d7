#pragma once
// A hand-over of items from one producing thread to one consuming thread: each side takes the
// lock once for every item waiting and wakes the other only when it is waiting. It holds as
// many items as the producer puts in; a bound comes from the items themselves, e.g. a fixed set
// of buffers that travel back to the producer through a second hand-over.
#include <condition_variable>
#include <mutex>
#include <vector>

namespace common {

template <class T>
class Handover {
public:
    // Moves `item` in; false, with nothing moved, once the consumer has gone.
    bool put(T& item) {
        std::lock_guard lock(mutex_);
        if (abandoned_) return false;
        held_.push_back(std::move(item));
        if (waiting_) changed_.notify_one();
        return true;
    }

    // No more items will come.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_one();
    }

    // Every item waiting, in order, into `out` (its previous items dropped); waits for at least
    // one. False once the stream is closed or abandoned and everything was taken.
    bool take(std::vector<T>& out) {
        out.clear();
        std::unique_lock lock(mutex_);
        while (held_.empty() && !closed_ && !abandoned_) {
            waiting_ = true;
            changed_.wait(lock);
            waiting_ = false;
        }
        if (held_.empty()) return false;
        out.swap(held_);
        return true;
    }

    // Nothing more will be taken: later puts fail and a waiting take gives up.
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        changed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> held_;
    bool closed_ = false;
    bool abandoned_ = false;
    bool waiting_ = false;
};

}  // namespace common
