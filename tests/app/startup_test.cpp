/*
 * Tests app::run, the start-up path that builds the application context, runs setup and then
 * enters the desktop event loop. ScriptedDesktop stands in for the event loop with a script that
 * calls the setup, command, menu, close and exit handlers. HeadlessShell records the events
 * emitted and the exits requested. The Startup fixture gives each test its own temporary HOME and
 * XDG_DATA_HOME, captures standard error, and keeps the texts a failed start showed the user. The
 * remaining tests cover building the context on its own thread and choosing the application
 * directory.
 */
#include "app/startup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/app_dir.hpp"
#include "common/instance_lock.hpp"
#include "platform/headless/headless_shell.hpp"

namespace {

namespace fs = std::filesystem;
using platform::HeadlessShell;

// A desktop whose event loop is a script: it calls the handlers the way the real shell does.
class ScriptedDesktop final : public platform::Desktop {
public:
    using Script = std::function<common::Result<int>(platform::DesktopHandlers&)>;
    explicit ScriptedDesktop(Script script) : script_(std::move(script)) {}
    // Records that the loop ran, so tests can show that a failed build never reached it, then
    // passes the handlers to the script.
    common::Result<int> run(platform::DesktopHandlers handlers) override {
        ran = true;
        return script_(handlers);
    }
    bool ran = false;

private:
    Script script_;
};

// What the real shell does when the loop is ready: the setup step, and no window when it fails.
common::Result<platform::SetupOutcome> ready(platform::DesktopHandlers& handlers) { return handlers.setup(); }

// Runs a command and returns the envelope its callback received. The result is empty if the
// callback had not run by the time command returned.
std::string call(platform::DesktopHandlers& handlers, const std::string& name, const std::string& args = "{}") {
    std::string envelope;
    handlers.command(name, args, [&envelope](std::string answer) { envelope = std::move(answer); });
    return envelope;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Startup : public ::testing::Test {
protected:
    // Each test starts from an empty root, with HOME and XDG_DATA_HOME pointed inside it, so the
    // application directory ends up under root_/data.
    void SetUp() override {
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path app_dir() const { return root_ / "data" / "com.quorvane.sql"; }

    // Runs the application on `desktop`; answers the exit status and what went to standard error.
    std::pair<int, std::string> start(ScriptedDesktop& desktop, std::function<common::Status(app::AppContext)> build = {}) {
        // The default build only keeps the context, so tests can check what run built.
        if (!build) build = [this](app::AppContext context) {
            built = std::move(context);
            return common::Status();
        };
        // Cleared on every run, because one test may call start more than once.
        shown.clear();
        ::testing::internal::CaptureStderr();
        // The last field receives each text that a failed start shows the user.
        int status = app::run({shell, desktop, build, [this](std::string_view text) { shown.emplace_back(text); }},
                              app::AppConfig{});
        return {status, ::testing::internal::GetCapturedStderr()};
    }

    // A failed start shows the text of its standard-error line (without the line feed), once.
    void expect_shown(const std::string& errors) {
        ASSERT_TRUE(errors.ends_with('\n'));
        // The shown text must equal the whole captured standard error minus its final line feed,
        // so errors must be that single line.
        EXPECT_EQ(shown, std::vector<std::string>{errors.substr(0, errors.size() - 1)});
    }

    // The process id and the test name keep parallel runs and separate test cases out of each
    // other's directories.
    fs::path root_ = fs::temp_directory_path() / ("qvsql-startup-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The shell's executable lives under root_/bin, the folder in which the staging test places a
    // leftover install folder.
    HeadlessShell shell{root_ / "bin/quorvane-sql"};
    std::optional<app::AppContext> built;
    std::vector<std::string> shown;  // what a failed start showed to the user
};

TEST_F(Startup, SetupPrecedesCommandsAndQuittingNeedsThePagesApproval) {
    ScriptedDesktop desktop([&](platform::DesktopHandlers& handlers) -> common::Result<int> {
        // The application was built from the context before the loop started.
        EXPECT_TRUE(built);
        auto setup = ready(handlers);
        if (!setup) return common::fail(setup.error());
        EXPECT_EQ(setup->app_dir, app_dir());
        EXPECT_TRUE(fs::is_directory(app_dir()));
        EXPECT_EQ(setup->menu_bar.front().title, "_Quorvane SQL");

        // A fresh directory gives empty recent, sources and profiles lists.
        EXPECT_EQ(call(handlers, "sql_bootstrap"), R"({"ok":true,"value":{"recent":[],"sources":[],"profiles":[]}})");

        // Every close request is held back and becomes one quit request to every listener.
        handlers.close_requested("main");
        handlers.close_requested("main");
        // An exit request is held back too until the page approves, and asks the main window.
        EXPECT_FALSE(handlers.exit_requested(0));
        auto events = shell.emitted();
        // Two close requests give two broadcasts with no target, and the exit request adds a third
        // aimed at main.
        EXPECT_EQ(events.size(), 3u);
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].event, "sql://quit-request");
            EXPECT_EQ(events[i].payload, "null");
            EXPECT_EQ(events[i].target, i < 2 ? std::nullopt : std::optional<std::string>("main"));
        }
        EXPECT_TRUE(shell.exit_requests().empty());

        // The page agrees: sql_quit asks for exit 0, which now goes through.
        call(handlers, "sql_quit");
        // Only sql_quit produces an exit request, and no further quit-request event follows it.
        EXPECT_EQ(shell.exit_requests(), std::vector<int>{0});
        // Once the page has approved, the same exit is allowed.
        EXPECT_TRUE(handlers.exit_requested(0));
        EXPECT_EQ(shell.emitted().size(), 3u);
        return 0;
    });
    auto [status, errors] = start(desktop);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    ASSERT_TRUE(built);
    EXPECT_EQ(built->identity.product_name, "Quorvane SQL");
    EXPECT_EQ(built->window.label, "main");
}

TEST_F(Startup, UndeliverableEventsAreOneLineOnStandardError) {
    ScriptedDesktop desktop([&](platform::DesktopHandlers& handlers) -> common::Result<int> {
        if (auto setup = ready(handlers); !setup) return common::fail(setup.error());
        handlers.menu("sql-open-sqlite");
        EXPECT_EQ(shell.emitted().back().target, std::optional<std::string>("main"));
        EXPECT_EQ(shell.emitted().back().event, "sql://menu");
        EXPECT_EQ(shell.emitted().back().payload, R"("sql-open-sqlite")");

        // From here on every emit fails with this text. Each failed delivery adds one line to
        // standard error instead of stopping the loop.
        shell.fail_emits("window not found: main");
        handlers.menu("sql-save");
        handlers.close_requested("main");
        // The exit stays held back even though its quit request could not be delivered.
        EXPECT_FALSE(handlers.exit_requested(0));
        return 0;
    });
    auto [status, errors] = start(desktop);
    EXPECT_EQ(status, 0);
    // One line for the menu action and one each for the close and exit requests, all with the same
    // emit error.
    EXPECT_EQ(errors,
              "Could not deliver SQL menu action: window not found: main\n"
              "Could not request a safe SQL app exit: window not found: main\n"
              "Could not request a safe SQL app exit: window not found: main\n");
}

TEST_F(Startup, FailedSetupStopsStartUpAndLeavesTheFilesAsTheyWere) {
    struct Case {
        const char* file;
        const char* content;
        const char* message_start;
    };
    // Each file holds truncated JSON, so setup fails while reading it. The expected message names
    // what was being read.
    const Case cases[] = {
        {"sources.json", "{\"recent\": [", "Failed to setup app: Could not restore recent files: "},
        {"connections.json", "[{\"name\": 1}", "Failed to setup app: Could not read connection profiles: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(app_dir());
        fs::create_directories(app_dir());
        std::ofstream(app_dir() / c.file, std::ios::binary) << c.content;
        // Recorded to show later that the failed start did not rewrite the file.
        auto before = fs::last_write_time(app_dir() / c.file);

        bool window = false;
        ScriptedDesktop desktop([&](platform::DesktopHandlers& handlers) -> common::Result<int> {
            auto setup = ready(handlers);
            if (!setup) return common::fail(setup.error());
            window = true;
            return 0;
        });
        auto [status, errors] = start(desktop);
        // In these tests, both failed setup and failed build end with status 101.
        EXPECT_EQ(status, 101);
        EXPECT_TRUE(errors.starts_with(c.message_start)) << errors;
        EXPECT_TRUE(errors.ends_with(". Move " + (app_dir() / c.file).string() + " aside to start without it.\n"))
            << errors;
        // A single line shows the failure was reported exactly once.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
        expect_shown(errors);
        // The script returns at the failed setup, so it never gets as far as a window.
        EXPECT_FALSE(window);
        EXPECT_EQ(read(app_dir() / c.file), c.content);
        EXPECT_EQ(fs::last_write_time(app_dir() / c.file), before);
        // Nothing is written; only the lock that kept other copies out while it ran stays behind.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(app_dir())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        // Sorted so that the comparison does not depend on directory order. Only the lock file and
        // the file under test remain.
        EXPECT_EQ(names, (std::vector<std::string>{common::kInstanceLockFile, c.file}));
    }
}

TEST_F(Startup, AnUnreadableFileStopsStartUpWithItsErrorText) {
    // A FIFO is refused before it is read: reading it would wait for a writer for good.
    const auto fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); };
    const auto folder = [](const fs::path& path) { fs::create_directories(path); };
    struct Case {
        const char* file;
        std::function<void(const fs::path&)> make;
        std::string error;  // empty: the path's own refusal
    };
    // Each case swaps the file for something that is not a regular file. A directory fails with
    // the OS error text; a FIFO fails with the not-a-regular-file message built from its path.
    const Case cases[] = {
        {"sources.json", folder, "Is a directory (os error 21)"},
        {"sources.json", fifo, ""},
        {"connections.json", fifo, ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(app_dir());
        fs::create_directories(app_dir());
        const fs::path path = app_dir() / c.file;
        c.make(path);
        ScriptedDesktop desktop([&](platform::DesktopHandlers& handlers) -> common::Result<int> {
            auto setup = ready(handlers);
            if (!setup) return common::fail(setup.error());
            return 0;
        });
        auto [status, errors] = start(desktop);
        EXPECT_EQ(status, 101) << c.file;
        // An empty error in the table means the expected text is built from the path.
        const std::string error = c.error.empty() ? path.string() + " is not a regular file" : c.error;
        EXPECT_EQ(errors, "Failed to setup app: " + error + ". Move " + path.string() + " aside to start without it.\n")
            << c.file;
    }
}

TEST_F(Startup, ABuildFailureStopsBeforeTheEventLoop) {
    // This script would return at once, and the test checks that it never even runs.
    ScriptedDesktop desktop([](platform::DesktopHandlers&) -> common::Result<int> { return 0; });
    auto [status, errors] = start(desktop, [](app::AppContext) -> common::Status {
        return common::fail("cannot open display: :99");
    });
    EXPECT_EQ(status, 101);
    EXPECT_EQ(errors, "Could not start Quorvane SQL: cannot open display: :99\n");
    expect_shown(errors);
    EXPECT_FALSE(desktop.ran);
    // A failed build creates no application directory.
    EXPECT_FALSE(fs::exists(app_dir()));
}

TEST_F(Startup, OnlyTheFirstInstanceRemovesAKilledInstallsFolder) {
    // A second start hands over to the running instance and ends without the setup step; the
    // install that instance may be running keeps its folder.
    const fs::path staging = root_ / "bin/.update-a1B2c3";
    // A leftover staging folder beside the executable, like the one a killed install leaves.
    fs::create_directories(staging);
    std::ofstream(staging / "download", std::ios::binary) << "part of a release";
    ScriptedDesktop second([](platform::DesktopHandlers&) -> common::Result<int> { return 0; });
    // This script plays the second instance: it returns without calling setup, so the folder must
    // survive.
    EXPECT_EQ(start(second).first, 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(read(staging / "download"), "part of a release");

    ScriptedDesktop first([](platform::DesktopHandlers& handlers) -> common::Result<int> {
        if (auto setup = ready(handlers); !setup) return common::fail(setup.error());
        return 0;
    });
    // A script that runs setup plays the first instance. Setup removes the staging folder but
    // keeps bin itself.
    EXPECT_EQ(start(first).first, 0);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::is_directory(root_ / "bin"));
}

TEST_F(Startup, TheContextIsBuiltOnItsOwnThread) {
    // Builds a context outside run. Both the outer result and the value it holds must be set.
    auto made = app::build_context_on_large_stack(app::AppConfig{});
    ASSERT_TRUE(made);
    ASSERT_TRUE(*made);
    EXPECT_EQ((*made)->identity.version, "0.1.4");
}

TEST_F(Startup, ApplicationDirectoryFollowsTheBaseDirectoryRules) {
    const auto home = root_ / "home";
    struct Case {
        std::optional<std::string> data_home;
        fs::path expected;
    };
    // Only an absolute XDG_DATA_HOME is used. Relative, empty or unset values fall back to
    // HOME/.local/share.
    const Case cases[] = {
        {(root_ / "xdg").string(), root_ / "xdg" / "com.quorvane.sql"},
        {"relative/dir", home / ".local/share/com.quorvane.sql"},  // relative values are invalid
        {"", home / ".local/share/com.quorvane.sql"},
        {std::nullopt, home / ".local/share/com.quorvane.sql"},
    };
    for (const auto& c : cases) {
        // Each case sets or clears the variable before asking, so no case depends on the one
        // before it.
        if (c.data_home) ::setenv("XDG_DATA_HOME", c.data_home->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        auto dir = common::application_directory("com.quorvane.sql");
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, c.expected) << c.data_home.value_or("(unset)");
    }
}

}  // namespace
