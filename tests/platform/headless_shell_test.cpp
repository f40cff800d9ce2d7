#include "platform/headless/headless_shell.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/failure.hpp"
#include "common/window_label.hpp"

namespace {

using platform::DialogAnswer;
using platform::DialogSpec;
using platform::HeadlessShell;

// Emits to the main window and broadcasts (nullopt target) succeed and are recorded. An emit to an
// unknown window returns an error and is neither recorded nor passed to on_emit.
TEST(HeadlessShell, RecordsEmitsWithTargetsAndRefusesUnknownWindows) {
    HeadlessShell shell;
    std::vector<std::string> seen;
    shell.on_emit([&](const HeadlessShell::Emitted& e) { seen.push_back(e.event); });

    EXPECT_FALSE(shell.emit(common::kMainWindow, "sql://menu", R"("sql-open")"));
    EXPECT_FALSE(shell.emit(std::nullopt, "sql://quit-request", "null"));
    auto missing = shell.emit("other", "auth://error", R"("x")");
    ASSERT_TRUE(missing);

    auto all = shell.emitted();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].target, "main");
    EXPECT_EQ(all[0].payload, R"("sql-open")");
    EXPECT_FALSE(all[1].target);
    EXPECT_EQ(seen, (std::vector<std::string>{"sql://menu", "sql://quit-request"}));

    // After fail_emits, every emit returns that message and nothing more is recorded.
    shell.fail_emits("the page is gone");
    EXPECT_EQ(shell.emit(common::kMainWindow, "sql://menu", "null"), "the page is gone");
    EXPECT_EQ(shell.emitted().size(), 2u);
}

// The main page is unloaded either by reload or by ending its process; only the latter marks the
// page gone. While it is unloaded, emits to main and broadcasts are held without error, but the
// side window's emit is delivered at once. page_ready releases the held events in their original
// order before calling the ready hook. Later emits go straight through.
TEST(HeadlessShell, EventsWaitForAPageThatListensAndArriveInOrder) {
    struct Case {
        const char* name;
        void (HeadlessShell::*unload)(std::string_view);
        bool gone;
    };
    for (const auto& c : {Case{"reload", &HeadlessShell::reload_page, false},
                          Case{"process ended", &HeadlessShell::end_page_process, true}}) {
        SCOPED_TRACE(c.name);
        HeadlessShell shell;
        shell.set_window("side", "Side");
        std::vector<std::string> order;
        shell.on_emit([&](const HeadlessShell::Emitted& e) { order.push_back(e.payload); });
        shell.on_page_ready([&](std::string_view label) { order.push_back("ready " + std::string(label)); });

        (shell.*c.unload)(common::kMainWindow);
        EXPECT_EQ(shell.page_gone(common::kMainWindow), c.gone);
        EXPECT_FALSE(shell.page_gone("side"));
        // Waiting is not failing: the page is coming.
        EXPECT_FALSE(shell.emit(common::kMainWindow, "mcp://call", "1"));
        EXPECT_FALSE(shell.emit(std::nullopt, "sql://quit-request", "2"));
        EXPECT_FALSE(shell.emit("side", "auth://error", "3"));  // another window's page listens
        EXPECT_FALSE(shell.emit(common::kMainWindow, "sql://dropped", "4"));
        EXPECT_EQ(order, std::vector<std::string>{"3"});

        shell.page_ready(common::kMainWindow);
        EXPECT_EQ(order, (std::vector<std::string>{"3", "1", "2", "4", "ready main"}));
        EXPECT_FALSE(shell.page_gone(common::kMainWindow));
        EXPECT_FALSE(shell.emit(common::kMainWindow, "sql://menu", "5"));
        EXPECT_EQ(order.back(), "5");
    }
}

// With no window left, both a broadcast and a targeted emit fail, and neither is recorded.
TEST(HeadlessShell, AnEventNoWindowCanReceiveFails) {
    HeadlessShell shell;
    shell.remove_window(common::kMainWindow);
    EXPECT_TRUE(shell.emit(std::nullopt, "sql://quit-request", "null"));
    EXPECT_TRUE(shell.emit(common::kMainWindow, "sql://menu", "null"));
    EXPECT_TRUE(shell.emitted().empty());
}

// pick_file blocks the waiter thread until an answer is queued. wait_for_dialogs(1) ensures the
// dialog is open before answering, and each shown dialog's spec is kept. An answer queued before
// the next call is used immediately.
TEST(HeadlessShell, DialogWaitsForItsQueuedAnswer) {
    HeadlessShell shell;
    DialogSpec spec{DialogSpec::Kind::Save, "Save SQL query", "query.sql", "SQL", {"sql"}};
    DialogAnswer answer;
    std::thread waiter([&] { answer = shell.pick_file(spec); });
    shell.wait_for_dialogs(1);
    shell.queue_answer(DialogAnswer::path("/tmp/q.sql"));
    waiter.join();

    EXPECT_EQ(answer.kind, DialogAnswer::Kind::Path);
    EXPECT_EQ(answer.value, "/tmp/q.sql");
    ASSERT_EQ(shell.dialogs().size(), 1u);
    EXPECT_EQ(shell.dialogs()[0].title, "Save SQL query");

    shell.queue_answer(DialogAnswer::cancelled());
    EXPECT_EQ(shell.pick_file(spec).kind, DialogAnswer::Kind::Cancelled);
}

// A restart request also shows up in exit_requests with code 0, hence {0, 0}. open_url records the
// URL even while it is failing. fail_open_urls(nullopt) ends the failures. The executable path
// comes from the constructor; a default shell has none.
TEST(HeadlessShell, RecordsExitRestartFocusUrlsAndWindows) {
    HeadlessShell shell("/opt/qv/quorvane-sql");
    shell.request_exit(0);
    shell.request_restart();
    shell.focus_window("main");
    ASSERT_TRUE(shell.open_url("https://example.com/"));

    EXPECT_EQ(shell.exit_requests(), (std::vector<int>{0, 0}));
    EXPECT_TRUE(shell.restart_requested());
    EXPECT_EQ(shell.focused(), std::vector<std::string>{"main"});
    EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://example.com/"});
    shell.fail_open_urls("no browser");
    EXPECT_EQ(testing_support::failure(shell.open_url("mailto:a@b.c")), "no browser");
    shell.fail_open_urls(std::nullopt);
    EXPECT_TRUE(shell.open_url("http://c/"));
    EXPECT_EQ(shell.opened_urls(), (std::vector<std::string>{"https://example.com/", "mailto:a@b.c", "http://c/"}));
    EXPECT_EQ(*shell.executable_path(), "/opt/qv/quorvane-sql");

    EXPECT_EQ(shell.window_title("main"), "Quorvane SQL");
    shell.remove_window("main");
    EXPECT_FALSE(shell.window_exists("main"));
    EXPECT_FALSE(HeadlessShell().executable_path());
}

}  // namespace
