// Starting the application from the relay: detached from the caller, and only when the
// application's single-instance name is not owned.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture.hpp"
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

// Runs before any test here connects to a bus, so GIO has no session bus cached yet.
TEST(Launch, WithoutASessionBusNoneIsStarted) {
    TempDir dir;
    // Where GIO would start one on an X display: dbus-launch, here a stand-in that leaves a mark.
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto mark = dir.path() / "dbus-launch-ran";
    std::ofstream(bin / "dbus-launch") << "#!/bin/sh\ntouch '" << mark.string() << "'\nexit 1\n";
    std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
    const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    std::filesystem::create_directories(dir.path() / "run");

    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("DISPLAY", ":97", 1);
    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    EXPECT_FALSE(mcp::app_is_running(app::AppConfig{}));
    EXPECT_FALSE(std::filesystem::exists(mark));

    ::setenv("PATH", saved_path.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Launch, RunningMeansTheBusNameIsOwned) {
    // A private session bus, so the test sees only names it owns itself.
    FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile", "r");
    ASSERT_NE(daemon, nullptr);
    char address[512] = {0};
    char pid[32] = {0};
    ASSERT_NE(std::fgets(address, sizeof address, daemon), nullptr);
    ASSERT_NE(std::fgets(pid, sizeof pid, daemon), nullptr);
    ::pclose(daemon);
    std::string bus(address);
    bus.erase(bus.find_last_not_of("\n") + 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    app::AppConfig config;
    EXPECT_FALSE(mcp::app_is_running(config));

    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", config.bundle_id.c_str(), 0u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    EXPECT_TRUE(mcp::app_is_running(config));
    config.bundle_id = "com.quorvane.other";
    EXPECT_FALSE(mcp::app_is_running(config));

    g_object_unref(connection);
    ::kill(std::stoi(pid), SIGTERM);
}
