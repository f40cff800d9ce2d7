/*
 * Tests the per-directory instance lock. take_instance_lock creates the directory and a lock file
 * with mode 0600, and reports an empty result while another holder has the lock. The lock is
 * released when its holder is destroyed or its process dies, and instance_lock_held only asks.
 * Failures carry the folder path and the OS error text.
 */
#include "common/instance_lock.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

// The outer result must always succeed; the inner value tells whether the lock was actually
// obtained.
bool taken(const std::filesystem::path& dir) {
    auto lock = common::take_instance_lock(dir);
    EXPECT_TRUE(lock) << lock.error();
    return lock && lock->has_value();
}

TEST(InstanceLock, OneHolderAtATimeAndAskingNeverTakesIt) {
    TempDir dir;
    const auto app_dir = dir / "app";
    EXPECT_FALSE(common::instance_lock_held(app_dir));  // no directory yet
    {
        auto first = common::take_instance_lock(app_dir);
        ASSERT_TRUE(first && *first);
        EXPECT_TRUE(common::instance_lock_held(app_dir));
        // A second take while the first holder lives is refused, and refusing does not disturb the
        // held lock.
        EXPECT_FALSE(taken(app_dir));
        EXPECT_TRUE(common::instance_lock_held(app_dir));
        struct stat file {};
        ASSERT_EQ(::stat((app_dir / common::kInstanceLockFile).c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u);
    }
    // The file stays behind; the lock went with its holder.
    EXPECT_FALSE(common::instance_lock_held(app_dir));
    // Once the holder is gone the lock can be taken again from the same leftover file.
    EXPECT_TRUE(taken(app_dir));
}

// A holder killed outright leaves the lock free for the next start.
TEST(InstanceLock, EndsWithAKilledHolder) {
    TempDir dir;
    // The pipe lets the child report 'y' only after it holds the lock, so the parent checks
    // nothing too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = common::take_instance_lock(dir.path());
        const char mark = lock && *lock ? 'y' : 'n';
        (void)::write(ready[1], &mark, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char mark = 0;
    ASSERT_EQ(::read(ready[0], &mark, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(mark, 'y');
    EXPECT_TRUE(common::instance_lock_held(dir.path()));
    // The parent process cannot take the lock while the child holds it.
    EXPECT_FALSE(taken(dir.path()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // After SIGKILL and reaping, the lock is free although the child ran no cleanup.
    EXPECT_FALSE(common::instance_lock_held(dir.path()));
    EXPECT_TRUE(taken(dir.path()));
}

TEST(InstanceLock, AFailureNamesTheFolder) {
    TempDir dir;
    std::ofstream(dir / "file") << "not a folder";
    // The parent path is a regular file, so creating the directory fails with ENOTDIR.
    auto lock = common::take_instance_lock(dir / "file" / "app");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), "Could not create " + (dir / "file" / "app").string() + ": Not a directory (os error 20)");
}

}  // namespace
