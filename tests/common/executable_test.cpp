/*
 * Checks that current_executable yields an absolute path naming the test binary itself.
 */
#include <gtest/gtest.h>

#include "common/paths.hpp"

TEST(CurrentExecutable, IsThisProgram) {
    const auto path = common::current_executable();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "test_common");
}
