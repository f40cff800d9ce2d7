// Starting the application from the relay: detached from the caller, and only when no running
// application holds the single-instance lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture.hpp"
#include "common/instance_lock.hpp"
#include "mcp/launch.hpp"
#include "support/proc_status.hpp"

using namespace mcp_test;

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pid of the shell running `script`, once it has started.
std::optional<std::string> find_process(const std::filesystem::path& script) {
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string cmdline = testing_support::proc_text(it->path() / "cmdline");
            if (cmdline.find(script.string()) != std::string::npos) return it->path().filename().string();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

}  // namespace

TEST(Launch, StartedProgramIsDetachedFromTheCaller) {
    TempDir dir;
    const auto script = dir.path() / "app.sh";
    std::ofstream(script) << "#!/bin/sh\nsleep 30\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    // What an AI app hands the relay: pipes that must not reach the application.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    const auto started = mcp::spawn_detached(script);
    ::signal(SIGPIPE, previous);
    ::close(leaked[0]);
    ::close(leaked[1]);
    ASSERT_TRUE(started) << started.error();
    const auto pid = find_process(script);
    ASSERT_TRUE(pid);
    const std::filesystem::path proc = std::filesystem::path("/proc") / *pid;

    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(std::filesystem::read_symlink(proc / "fd" / std::to_string(fd)), "/dev/null") << fd;
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
        const std::string target = std::filesystem::read_symlink(entry.path()).string();
        EXPECT_TRUE(target == "/dev/null" || target == script.string()) << entry.path() << " -> " << target;
    }

    std::istringstream stat(slurp(proc / "stat"));
    std::string self, comm, state, parent, group, session;
    stat >> self >> comm >> state >> parent >> group >> session;
    EXPECT_EQ(session, *pid);

    // SIGPIPE is signal 13: bit 0x1000 of the mask.
    const std::string status = slurp(proc / "status");
    const std::size_t ignored = status.find("SigIgn:");
    ASSERT_NE(ignored, std::string::npos);
    EXPECT_EQ(std::stoul(status.substr(ignored + 7, 20), nullptr, 16) & 0x1000UL, 0UL);
    // The shell leads its own process group: end its `sleep` too, not only the shell.
    ::kill(-std::stoi(*pid), SIGKILL);
}

// Why a start failed reaches the caller as the system's message, not a silent nothing.
TEST(Launch, AProgramThatCannotStartGivesTheReason) {
    TempDir dir;
    const auto unexecutable = dir.path() / "not-executable.sh";
    std::ofstream(unexecutable) << "#!/bin/sh\n";
    std::filesystem::permissions(unexecutable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const struct {
        std::filesystem::path program;
        const char* reason;
    } cases[] = {
        {dir.path() / "missing", "No such file or directory (os error 2)"},
        {unexecutable, "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        const auto started = mcp::spawn_detached(c.program);
        ASSERT_FALSE(started) << c.program;
        EXPECT_EQ(started.error(), c.reason) << c.program;
    }
}

// The relay asks whether the lock is held and never takes it, so a copy starting meanwhile
// still gets it.
TEST(Launch, RunningMeansTheInstanceLockIsHeld) {
    TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    const app::AppConfig config;
    const auto app_dir = dir.path() / config.bundle_id;
    EXPECT_FALSE(mcp::app_is_running(config));
    auto other = common::take_instance_lock(dir.path() / "com.quorvane.other");
    ASSERT_TRUE(other && *other);
    EXPECT_FALSE(mcp::app_is_running(config));
    {
        auto held = common::take_instance_lock(app_dir);
        ASSERT_TRUE(held && *held);
        EXPECT_TRUE(mcp::app_is_running(config));
    }
    EXPECT_FALSE(mcp::app_is_running(config));
    auto again = common::take_instance_lock(app_dir);
    EXPECT_TRUE(again && *again);
    ::unsetenv("XDG_DATA_HOME");
}
