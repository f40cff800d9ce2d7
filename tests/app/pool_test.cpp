/*
 * Tests for app::BlockingPool. They check that it adds threads while submitted tasks block, and
 * that it keeps running tasks after one throws. They also check that idle threads retire after the
 * linger given to the constructor, and that a refused submit leaves neither a thread nor a queued
 * task behind. Each test watches the tasks from the test thread through atomics, or through a
 * mutex and condition variable shared with them.
 */
#include "app/pool.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/no_threads.hpp"

namespace {

// Every task waits until all of them have started: only a pool that grows gets there.
TEST(BlockingPool, GrowsWhileTasksHoldTheirThreads) {
    constexpr int kTasks = 24;
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    std::atomic<int> finished{0};
    {
        app::BlockingPool pool;
        for (int i = 0; i < kTasks; ++i)
            EXPECT_TRUE(pool.submit([&] {
                std::unique_lock lock(mutex);
                ++started;
                cv.notify_all();
                // Each task keeps its thread blocked here. The 24th increment happens only if 24
                // tasks run at once, so a pool that could not grow would never wake any of them.
                cv.wait(lock, [&] { return started == kTasks; });
                ++finished;
            }));
        EXPECT_GE(pool.threads(), 1u);
    }  // waits for every task
    EXPECT_EQ(finished.load(), kTasks);
}

TEST(BlockingPool, KeepsServingAfterAThrowingTask) {
    std::atomic<int> ran{0};
    app::BlockingPool pool;
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }));
    // Each round waits for its own task before submitting the next, so all 50 tasks must run on a
    // pool that has already seen the exception.
    for (int i = 0; i < 50; ++i) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        ASSERT_TRUE(pool.submit([&] {
            ++ran;
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        }));
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(BlockingPool, IdleThreadsEndAfterTheirLinger) {
    app::BlockingPool pool(std::chrono::milliseconds(1));
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.submit([&] { ran = true; }));
    while (pool.threads() != 0) std::this_thread::yield();
    EXPECT_TRUE(ran.load());
}

TEST(BlockingPool, ATaskThatFindsNoThreadIsRefusedAndForgotten) {
    app::BlockingPool pool;
    std::atomic<bool> ran{false};
    {
        // Thread creation is made to fail inside this scope, so submit answers an error instead of
        // queuing the task.
        testing_support::NoNewThreads none;
        auto started = pool.submit([&] { ran = true; });
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().starts_with("Could not start a worker thread: ")) << started.error();
    }
    EXPECT_EQ(pool.threads(), 0u);
    std::atomic<bool> later{false};
    ASSERT_TRUE(pool.submit([&] { later = true; }));
    while (!later.load()) std::this_thread::yield();
    // The refused task was dropped: the thread started for the second submit did not run it later.
    EXPECT_FALSE(ran.load());
}  // the pool's end waits for its threads: a miscount would hang here

}  // namespace
