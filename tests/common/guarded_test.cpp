/*
 * Tests the two lock wrappers. An exception thrown while a Guarded access is held leaves it
 * failed, so every later lock returns an error. TryGuarded refuses while already held and after
 * mark_failed.
 */
#include "common/guarded.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

using common::Guarded;
using common::TryGuarded;

TEST(Guarded, ExceptionWhileHeldMarksTheLockFailedForever) {
    Guarded<int> g;
    try {
        auto access = g.lock();
        ASSERT_TRUE(access);
        **access = 5;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    // Two rounds show the failure persists instead of clearing after being reported once.
    for (int i = 0; i < 2; ++i) {
        auto again = g.lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "The workspace operation failed. Restart the app before continuing.");
    }
    // A fresh Guarded that never failed still locks when given a message argument.
    EXPECT_EQ(Guarded<int>().lock("Connection state is unavailable. Restart the app.").has_value(), true);
}

TEST(TryGuarded, HeldOrFailedCountsAsBusy) {
    TryGuarded<int> g;
    {
        auto first = g.try_lock();
        ASSERT_TRUE(first);
        // A second try_lock while the first access is alive is refused rather than blocking.
        EXPECT_FALSE(g.try_lock());
    }
    EXPECT_TRUE(g.try_lock());
    g.mark_failed();
    EXPECT_FALSE(g.try_lock());
}
