#pragma once
// Waits for something another thread or process does: polls `condition` until it holds or
// `limit` has passed, and answers whether it holds at the end.
#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (condition()) return true;
    return condition();
}

}  // namespace testing_support
