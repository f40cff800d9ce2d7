/*
 * Drives app::dispatch end to end through a fixture that owns a temporary directory, a headless
 * shell, a blocking pool and an AppState built over both, with workspaces opened under the
 * temporary directory before each test. Each command goes through start, which hands dispatch a
 * callback that fulfils a promise, so call, value and error can block on the answer and then check
 * its success, parse its JSON or read its message. Dialog answers and replies are queued on the
 * shell before the command that opens the dialog, and the shell records dialogs, questions,
 * emitted events and exit requests for the assertions. The tests cover argument checking, routing
 * of remote ids, quit and close handling, cancelling running queries, dropped files and the UTF-8
 * validity of answers.
 */
#include "app/dispatch.hpp"

#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/dropped.hpp"
#include "app/events.hpp"
#include "platform/headless/headless_shell.hpp"
#include "common/utf8.hpp"
#include "common/window_label.hpp"
#include "support/no_threads.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using platform::DialogAnswer;
using testing_support::TempDir;
using testing_support::write_file;

// The answer expected when an id carries the exact remote: prefix but names no open remote source.
constexpr const char* kReconnect = "Reconnect this database using Connect database.";

struct Dispatch : ::testing::Test {
    TempDir dir;
    platform::HeadlessShell shell;
    app::BlockingPool pool;
    // Declared after shell and pool because members are built in declaration order, so both exist
    // when state is built over them.
    app::AppState state{shell, pool};

    // Every test starts from workspaces under dir/app; a failure here stops the test before any
    // command runs.
    void SetUp() override { ASSERT_TRUE(app::open_workspaces(state, dir / "app")); }

    std::future<app::Answer> start(std::string_view cmd, json args = json::object()) {
        // The promise is shared so the callback, which may run on a pool thread after start
        // returns, keeps it alive; set_value may be called only once, so a second answer for one
        // command would throw.
        auto answered = std::make_shared<std::promise<app::Answer>>();
        auto answer = answered->get_future();
        app::dispatch(state, cmd, std::move(args), "main", [answered](app::Answer a) { answered->set_value(a); });
        return answer;
    }
    // Blocks until the callback fires, so a command that never answers hangs the test here.
    app::Answer call(std::string_view cmd, json args = json::object()) { return start(cmd, std::move(args)).get(); }
    json value(std::string_view cmd, json args = json::object()) {
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer) << cmd << ": " << answer.error();
        // On an error answer a failure is recorded but null JSON is still returned, so the
        // caller's later checks fail instead of crashing.
        return answer ? json::parse(*answer) : json();
    }
    std::string error(std::string_view cmd, json args = json::object()) {
        auto answer = call(cmd, std::move(args));
        EXPECT_FALSE(answer) << cmd << " answered " << *answer;
        // An unexpected success gives an empty message, so any comparison with the expected
        // message fails.
        return answer ? "" : answer.error();
    }
    // Runs drops side by side on a pool of their own and waits until all have finished.
    void drop(std::vector<std::vector<std::filesystem::path>> drops) {
        app::BlockingPool drop_pool;
        // The second state shares the fixture's shell and workspace, so dropped sources show up
        // through state and their events land on the same shell the tests inspect.
        app::AppState dropping(shell, drop_pool);
        dropping.workspace = state.workspace;
        for (auto& paths : drops) app::open_dropped(dropping, std::move(paths));
    }
    // A query without end on `id`, once it holds its source (quitting is refused meanwhile).
    std::future<app::Answer> start_endless_query(const json& id) {
        // The recursive query counts without bound, so the run ends only when it is interrupted.
        auto run = start("sql_execute", {{"id", id},
                                         {"sql", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                                 "SELECT count(*) FROM c"},
                                         {"offset", 0}});
        // Quitting is approved until the run holds its source; each approval set quit_approved, so
        // it is lowered before trying again, and the first refusal shows the query is running.
        while (call("sql_quit")) {
            state.quit_approved.store(false);
            std::this_thread::yield();
        }
        EXPECT_FALSE(state.quit_approved.load());
        return run;
    }
    // A new writable database opened through the create dialog.
    json create_database(const std::string& name) {
        // The queued path answers the save dialog that sql_open shows when create is true; the
        // answer is the new source's JSON, including its id.
        shell.queue_answer(DialogAnswer::path((dir / name).string()));
        return value("sql_open", {{"create", true}});
    }
};

// Names match exactly: an unknown name, another letter case, a trailing space and the empty string
// each answer not-found, quoting the name as given.
TEST_F(Dispatch, UnknownNamesAreNotMatchedLoosely) {
    for (const char* name : {"sql_nope", "SQL_BOOTSTRAP", "sql_bootstrap ", ""})
        EXPECT_EQ(error(name), "command " + std::string(name) + " not found");
}

TEST_F(Dispatch, ArgumentErrorsNameCommandAndKeyAndRunNothing) {
    struct Case {
        const char* cmd;
        json args;
        const char* key;
    };
    // Each case breaks one argument, by a negative, fractional or string offset, a missing key, a
    // wrong type or null, and names the key the message must quote.
    const Case cases[] = {
        {"sql_execute", {{"id", "x"}, {"sql", "select 1"}, {"offset", -1}}, "offset"},
        {"sql_execute", {{"id", "x"}, {"sql", "select 1"}, {"offset", 1.5}}, "offset"},
        {"sql_execute", {{"id", "x"}, {"sql", "select 1"}, {"offset", "3"}}, "offset"},
        {"sql_execute", {{"id", "x"}, {"offset", 0}}, "sql"},
        {"sql_readonly", {{"sql", "select 1"}}, "id"},
        {"sql_writable", {{"id", "x"}, {"enabled", "true"}}, "enabled"},
        {"sql_open", json::object(), "create"},
        {"sql_open", {{"create", false}, {"kind", 3}}, "kind"},
        {"sql_save_query", json::object(), "text"},
        {"sql_export", {{"id", "x"}, {"sql", "select 1"}}, "format"},
        {"sql_connection_file", {{"kind", nullptr}}, "kind"},
        {"sql_preview", {{"id", "x"}, {"options", {{"delimiter", ","}}}, {"offset", 0}}, "options"},
        {"sql_connect", {{"request", {{"password", ""}}}}, "request"},
        {"sql_grant", {{"id", "x"}, {"rows", true}}, "schema"},
        {"sql_close", {{"id", 5}}, "id"},
        {"sql_cancel", json::object(), "id"},
        {"mcp_respond", {{"id", "call-1"}}, "result"},
        {"mcp_set_enabled", {{"enabled", 1}}, "enabled"},
        {"open_external", json::object(), "url"},
    };
    for (const auto& c : cases) {
        std::string message = error(c.cmd, c.args);
        // Only the start is compared, since the message may go on to say why the value was
        // refused.
        EXPECT_TRUE(message.starts_with(std::string("invalid args `") + c.key + "` for command `" + c.cmd + "`"))
            << c.cmd << ": " << message;
    }
    // No dialog was shown and no exit requested, so each refusal came before the command's body
    // ran.
    EXPECT_TRUE(shell.dialogs().empty());
    EXPECT_TRUE(shell.exit_requests().empty());
}

TEST_F(Dispatch, RoutesByTheExactRemotePrefix) {
    // The answer a local workspace gives for an id it does not hold.
    const std::string local = engine::kSourceNotOpen;
    struct Case {
        const char* cmd;
        json extra;
    };
    // Commands that go to the remote side when the id begins with exactly remote:, in lower case
    // and with the colon.
    const Case routed[] = {
        {"sql_close", json::object()},
        {"sql_cancel", json::object()},
        {"sql_schema", json::object()},
        {"sql_execute", {{"sql", "select 1"}, {"offset", 0}}},
        {"sql_readonly", {{"sql", "select 1"}}},
        {"sql_writable", {{"enabled", true}}},
    };
    for (const auto& c : routed) {
        // Even an empty remainder after the prefix routes remote; with no remote sources
        // registered, each answers kReconnect.
        for (const char* id : {"remote:", "remote:abc"}) {
            json args = c.extra;
            args["id"] = id;
            EXPECT_EQ(error(c.cmd, args), kReconnect) << c.cmd << " " << id;
        }
        // A missing colon or another letter case falls to the local workspace, which answers that
        // the source is not open.
        for (const char* id : {"remote", "Remote:x", "REMOTE:x"}) {
            json args = c.extra;
            args["id"] = id;
            EXPECT_EQ(error(c.cmd, args), local) << c.cmd << " " << id;
        }
    }
    // Local-only commands answer a remote id as an id the local workspace does not hold.
    EXPECT_EQ(error("sql_grant", {{"id", "remote:x"}, {"schema", true}, {"rows", false}}), local);
    EXPECT_EQ(error("sql_preview", {{"id", "remote:x"}, {"options", {{"delimiter", ","}, {"header", true}}},
                                    {"offset", 0}}),
              local);
    // sql_open_recent is only checked not to route remote; its exact message is left open.
    EXPECT_NE(error("sql_open_recent", {{"id", "remote:x"}}), kReconnect);
}

TEST_F(Dispatch, RemoteCancelRaisesOnlyTheFlagOfAnOpenSource) {
    auto source = std::make_shared<remote::Source>();
    source->profile = remote::Profile{"n", "postgres", "h", 5432, "u", "d", "verify", {}, {}};
    auto id = remote::profile_id(source->profile);
    (**state.remote->sources_lock().lock())[id] = source;
    auto held = source->session.try_lock();  // a run holds the session; cancel must not wait for it
    // The cancel answers null at once although the session is held, and the flag, read with
    // acquire ordering, shows it was raised.
    EXPECT_EQ(*call("sql_cancel", {{"id", id}}), "null");
    EXPECT_TRUE(source->cancel.load(std::memory_order_acquire));
    // An unknown remote id is not ignored: the cancel answers kReconnect.
    EXPECT_EQ(error("sql_cancel", {{"id", "remote:gone"}}), kReconnect);
}

TEST_F(Dispatch, DialogsFollowTheTableAndCancelAnswersNull) {
    struct Case {
        const char* cmd;
        json args;
        const char* title;
    };
    const Case cases[] = {
        {"sql_open", {{"create", false}, {"kind", "CSV"}}, "Open data or SQL"},
        {"sql_open", {{"create", false}}, "Open data or SQL"},
        {"sql_open", {{"create", false}, {"kind", "csv"}}, "Open CSV or TSV file"},
        {"sql_open", {{"create", true}, {"kind", "sql"}}, "Create SQLite database"},
        {"sql_save_query", {{"text", "select 1;"}}, "Save SQL query"},
        {"sql_save_csv", {{"id", "x"}, {"options", {{"delimiter", ","}, {"header", true}}}, {"fingerprint", "1:2"},
                          {"edits", json::array()}},
         "Save edited CSV (original is unchanged unless you select it)"},
        {"sql_export", {{"id", "x"}, {"sql", "select 1"}, {"format", "json"}},
         "Re-run read-only query and export all rows"},
        {"sql_connection_file", {{"kind", "hosts"}}, "Choose trusted SSH known_hosts file"},
    };
    for (const auto& c : cases) {
        // A cancel is queued before each command, so each dialog closes without a choice and the
        // command answers JSON null; the last recorded title shows which dialog the arguments
        // chose.
        shell.queue_answer(DialogAnswer::cancelled());
        EXPECT_EQ(*call(c.cmd, c.args), "null") << c.cmd;
        EXPECT_EQ(shell.dialogs().back().title, c.title);
    }
    // Index 6 is the seventh case, sql_export with format json, so its default name and extension
    // follow that format.
    EXPECT_EQ(shell.dialogs()[6].default_name, "results.json");
    EXPECT_EQ(shell.dialogs()[6].extensions, std::vector<std::string>{"json"});
    // Nothing was created, written or opened.
    EXPECT_FALSE(std::filesystem::exists(dir / "Untitled.sqlite"));
    // No cancelled dialog left a source open behind it.
    EXPECT_EQ(value("sql_bootstrap")["sources"], json::array());
}

TEST_F(Dispatch, BadFormatKindOrUrlFailsBeforeAnyWork) {
    // The format is case-sensitive: CSV is refused here while csv is accepted by the end-to-end
    // export.
    EXPECT_EQ(error("sql_export", {{"id", "x"}, {"sql", "select 1"}, {"format", "CSV"}}), "Choose CSV or JSON.");
    // An empty kind and an upper-case one are both refused with the same message.
    for (const char* kind : {"", "KEY"})
        EXPECT_EQ(error("sql_connection_file", {{"kind", kind}}), "Choose an SSH key or TLS CA certificate.");
    // Each refusal came before a dialog opened.
    EXPECT_TRUE(shell.dialogs().empty());

    // A file URL with a host other than localhost, one holding an encoded NUL byte, and a non-file
    // scheme are each refused after the dialog answers, before anything is created.
    for (const char* url : {"file://server/x.sqlite", "file:///tmp/a%00b.sqlite", "https://example.com/x.sqlite"}) {
        shell.queue_answer(DialogAnswer::uri(url));
        EXPECT_EQ(error("sql_open", {{"create", true}}), "URL is not a valid path") << url;
    }
    shell.queue_answer(DialogAnswer::uri("file://localhost" + (dir / "key file").string()));
    EXPECT_EQ(value("sql_connection_file", {{"kind", "key"}}), (dir / "key file").string());
}

TEST_F(Dispatch, BootstrapListsRecentSourcesAndProfilesInOrder) {
    write_file(dir / "app" / "connections.json",
               R"([{"name":"p","kind":"mysql","host":"h","port":1,"username":"u","database":"d","tls":"disabled"}])");
    // The workspaces are opened again so the profile file written above is read.
    ASSERT_TRUE(app::open_workspaces(state, dir / "app"));
    auto empty = call("sql_bootstrap");
    ASSERT_TRUE(empty);
    // Fields the profile file left out, caFile and ssh, come back as null, and the expected text
    // fixes the serialised key order.
    EXPECT_EQ(*empty, R"({"recent":[],"sources":[],"profiles":[{"name":"p","kind":"mysql","host":"h","port":1,)"
                      R"("username":"u","database":"d","tls":"disabled","caFile":null,"ssh":null}]})");

    // The created database becomes the one open source and heads the recent list with the same
    // path.
    auto created = create_database("a.sqlite");
    auto boot = value("sql_bootstrap");
    ASSERT_EQ(boot["sources"].size(), 1u);
    EXPECT_EQ(boot["sources"][0], created);
    EXPECT_EQ(boot["recent"][0]["path"], created["path"]);

    state.remote->sources_lock().mark_failed();  // all or nothing: one failing read is the answer
    EXPECT_EQ(error("sql_bootstrap"), remote::kStateUnavailable);
}

TEST_F(Dispatch, EnablingTheEndpointRunsOffTheCallingThread) {
    std::thread::id ran_on;
    // The hook records the thread it ran on, which must differ from the test thread that issued
    // the call.
    state.features.mcp_set_enabled = [&ran_on](bool) -> common::Result<std::string> {
        ran_on = std::this_thread::get_id();
        return "{}";
    };
    EXPECT_EQ(*call("mcp_set_enabled", {{"enabled", true}}), "{}");
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(Dispatch, SyncCommandsAndFeatureHooks) {
    // sql_cancel_external answers null at once and raises the workspace's AI cancel flag.
    EXPECT_EQ(*call("sql_cancel_external"), "null");
    EXPECT_TRUE(state.workspace->ai_cancel().load());
    // Each auth_cancel bumps the attempt counter, so two calls leave it at 2.
    EXPECT_EQ(*call("auth_cancel"), "null");
    EXPECT_EQ(*call("auth_cancel"), "null");
    EXPECT_EQ(state.auth_attempt->load(), 2u);

    // With no feature hooks plugged, each feature command answers its own not-available message.
    EXPECT_EQ(error("mcp_status"), "Connecting AI apps is not available in this build.");
    EXPECT_EQ(error("mcp_set_enabled", {{"enabled", true}}), "Connecting AI apps is not available in this build.");
    EXPECT_EQ(error("auth_start"), "Sign-in is not available in this build.");
    EXPECT_EQ(error("open_external", {{"url", "https://x"}}), "Opening links is not available in this build.");
    EXPECT_EQ(error("update_check"), "Updates are not available in this build.");
    EXPECT_EQ(error("update_install"), "Updates are not available in this build.");

    json responded;
    state.features.mcp_respond = [&](std::string_view id, const json& result) {
        responded = {id, result};
        return common::Status{};
    };
    // The hook is given the label of the window that sent the command, main here, which its
    // failure echoes.
    state.features.auth_start = [](std::string_view window) -> common::Status {
        return common::fail("window " + std::string(window));
    };
    EXPECT_EQ(*call("mcp_respond", {{"id", "call-3"}, {"result", nullptr}}), "null");
    EXPECT_EQ(responded, json({"call-3", nullptr}));
    EXPECT_EQ(error("auth_start"), "window main");
}

TEST_F(Dispatch, ThrowingBodiesAnswerAMessage) {
    // A body that answers later and throws before answering still answers once.
    state.features.update_check = [](auto) { throw std::runtime_error("disk gone"); };
    state.features.open_external = [](std::string_view) -> common::Status { throw std::logic_error("bad"); };
    // Each exception becomes the file-operation message with the exception's text appended, and a
    // later command still answers, so dispatch stays usable after a throw.
    EXPECT_EQ(error("update_check"), "The file operation failed: disk gone");
    EXPECT_EQ(error("open_external", {{"url", "https://x"}}), "The file operation failed: bad");
    EXPECT_EQ(*call("sql_cancel_external"), "null");
}

TEST_F(Dispatch, AnAsyncCommandWithoutAThreadAnswersAndADropIsReported) {
    write_file(dir / "d.csv", "a\n1\n");
    // The drop below reports its failure only on stderr, so stderr is captured to check it.
    testing::internal::CaptureStderr();
    app::Answer answer;
    {
        // While this guard is alive no new thread can start, so the command and the drop both fail
        // at thread start.
        testing_support::NoNewThreads none;
        answer = call("sql_analysis");
        app::open_dropped(state, {dir / "d.csv"});
    }
    auto logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("The file operation failed: Could not start a worker thread: "))
        << answer.error();
    // The drop has no caller to answer, so its failure is logged with its own prefix.
    EXPECT_TRUE(logged.starts_with("Could not open dropped files: Could not start a worker thread: ")) << logged;
    EXPECT_TRUE(value("sql_analysis").contains("id"));  // the pool serves again once threads can start
}

TEST_F(Dispatch, OpenDialogsHoldTheirThreadsWhileOtherCommandsRun) {
    // Each dialog holds its pool thread until answered.
    auto first = start("sql_open", {{"create", false}});
    auto second = start("sql_save_query", {{"text", "select 1;"}});
    shell.wait_for_dialogs(2);
    // The pool does not make this command wait behind the two blocked dialogs.
    auto analysis = value("sql_analysis");  // a third pool task, answered while two wait
    EXPECT_EQ(analysis["name"], "Analysis.sqlite");
    // One cancel per waiting dialog; which dialog takes which does not matter, since both answer
    // null.
    shell.queue_answer(DialogAnswer::cancelled());
    shell.queue_answer(DialogAnswer::cancelled());
    EXPECT_EQ(*first.get(), "null");
    EXPECT_EQ(*second.get(), "null");
}

TEST_F(Dispatch, QuitIsRefusedByAnOpenLocalTransactionWithoutAskingRemote) {
    auto db = create_database("q.sqlite");
    // BEGIN leaves a transaction open, which the local workspace treats as work it will not drop.
    ASSERT_TRUE(value("sql_execute", {{"id", db["id"]}, {"sql", "BEGIN; CREATE TABLE t(x);"}, {"offset", 0}})
                    .contains("sets"));
    // A busy remote session would refuse too; the local refusal must be the answer.
    auto source = std::make_shared<remote::Source>();
    (**state.remote->sources_lock().lock())["remote:busy"] = source;
    // Holding the session makes this remote source busy.
    auto held = source->session.try_lock();
    std::string refusal = error("sql_quit");
    EXPECT_FALSE(refusal.empty());
    // The answer is not the remote refusal, so the local refusal is the one reported.
    EXPECT_NE(refusal, "Finish or cancel remote database work before quitting.");
    EXPECT_FALSE(state.quit_approved.load());
    EXPECT_TRUE(shell.exit_requests().empty());

    // A repeated quit is refused with the same message, since nothing changed between the two.
    EXPECT_EQ(error("sql_quit"), refusal);
    // Releasing the session and rolling back clear both blockers, so the quit is approved and exit
    // is requested once with code 0.
    held.reset();
    ASSERT_TRUE(call("sql_execute", {{"id", db["id"]}, {"sql", "ROLLBACK"}, {"offset", 0}}));
    EXPECT_EQ(*call("sql_quit"), "null");
    EXPECT_TRUE(state.quit_approved.load());
    EXPECT_EQ(shell.exit_requests(), std::vector<int>{0});
}

// With the page's process gone nobody can answer a quit request: a close or an exit goes
// through when the workspaces allow it, and otherwise waits for the page to come back.
TEST_F(Dispatch, QuitWithoutAPageGoesThroughUnlessAWorkspaceRefuses) {
    struct Case {
        const char* name;
        bool exit;                // an exit request (Ctrl+Q, an update's restart) rather than a close
        bool open_transaction;    // work the local workspace refuses to drop
    };
    for (const auto& c : {Case{"close", false, false}, Case{"exit", true, false},
                          Case{"close, open transaction", false, true},
                          Case{"exit, open transaction", true, true}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own shell, pool, state and workspace directory, so one case's page,
        // transaction or exit requests cannot reach the next.
        platform::HeadlessShell page_shell;
        app::BlockingPool quit_pool;
        app::AppState quitting(page_shell, quit_pool);
        ASSERT_TRUE(app::open_workspaces(quitting, dir / c.name));
        std::shared_ptr<engine::Workspace> workspace = quitting.workspace;
        if (c.open_transaction) {
            auto info = workspace->create(dir / (std::string(c.name) + ".sqlite"));
            ASSERT_TRUE(info) << info.error();
            ASSERT_TRUE(workspace->execute(info->id, "BEGIN; CREATE TABLE t(x);", 0, false, false));
        }
        // From here no page can answer a quit request.
        page_shell.end_page_process(common::kMainWindow);
        bool through = false;
        // on_exit_requested reports whether the exit goes through; a close returns nothing, so it
        // counts as through only when the shell holds exactly one exit request with code 0.
        if (c.exit) through = app::on_exit_requested(quitting);
        else app::on_close_requested(quitting);
        if (!c.exit && !c.open_transaction) through = page_shell.exit_requests() == std::vector<int>{0};

        EXPECT_EQ(through, !c.open_transaction);
        EXPECT_EQ(quitting.quit_approved.load(), !c.open_transaction);
        // A page on its way back is waited for, not asked around.
        EXPECT_TRUE(page_shell.questions().empty());
        // The refused request reaches the page that comes back, which shows why.
        page_shell.page_ready(common::kMainWindow);
        const auto events = page_shell.emitted();
        // Only a refused request is delivered, as one quit-request event, once the page is ready
        // again.
        EXPECT_EQ(events.size(), c.open_transaction ? 1u : 0u);
        if (!events.empty()) {
            EXPECT_EQ(events[0].event, "sql://quit-request");
        }
    }
    // A page that listens is always asked.
    app::on_close_requested(state);
    // Asking means emitting the quit-request event without approving the quit or requesting an
    // exit.
    EXPECT_FALSE(state.quit_approved.load());
    EXPECT_TRUE(shell.exit_requests().empty());
    EXPECT_EQ(shell.emitted().back().event, "sql://quit-request");
}

TEST_F(Dispatch, CancelFromAnotherThreadStopsARunningQueryAndQuitWaitsForIt) {
    auto db = create_database("r.sqlite");
    auto run = start_endless_query(db["id"]);
    // A run lowers its flag after taking the source, so a cancel in that instant is forgotten:
    // cancel again until the run has stopped.
    do EXPECT_EQ(*call("sql_cancel", {{"id", db["id"]}}), "null");
    while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready);
    auto stopped = run.get();
    ASSERT_FALSE(stopped);
    // The run fails with an interrupt message rather than returning rows.
    EXPECT_NE(stopped.error().find("interrupt"), std::string::npos) << stopped.error();
    // With the run ended its source is free, so quitting is approved.
    EXPECT_EQ(*call("sql_quit"), "null");
}

// The page that started a query is gone and the one after it cannot cancel it: the query ends
// with its page, and quitting is no longer refused.
TEST_F(Dispatch, APageThatIsGoneTakesItsRunningQueryWithIt) {
    auto db = create_database("gone.sqlite");
    auto run = start_endless_query(db["id"]);
    // As with a cancel, one that comes while the run takes its source is forgotten.
    do app::on_page_gone(state);
    while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready);
    auto stopped = run.get();
    ASSERT_FALSE(stopped);
    // Ending the page interrupts the run just as a cancel does.
    EXPECT_NE(stopped.error().find("interrupt"), std::string::npos) << stopped.error();
    EXPECT_EQ(*call("sql_quit"), "null");
}

// A page that does not respond may never answer a quit request, nor cancel what it started: the
// user is asked natively. Wait keeps the work running; Quit Anyway cancels it and quits.
TEST_F(Dispatch, AHungPageLeavesItToTheUserWhetherRunningWorkIsDropped) {
    auto db = create_database("hung.sqlite");
    auto run = start_endless_query(db["id"]);
    // The refusal is kept to check that the native question quotes it.
    const std::string refusal = error("sql_quit");
    // Waiting for the run to start may have approved a quit or two before it did.
    const auto exits = shell.exit_requests().size();
    // From here the page is unresponsive, so quit requests go to a native question instead of the
    // page.
    shell.hang_page(common::kMainWindow);

    // No reply queued: the user chose Wait, for a close and for an exit alike.
    app::on_close_requested(state);
    EXPECT_FALSE(app::on_exit_requested(state));
    const auto questions = shell.questions();
    ASSERT_EQ(questions.size(), 2u);
    for (const auto& question : questions) {
        EXPECT_EQ(question.title, "Quorvane SQL is not responding");
        // The question begins with the refusal, followed by a blank line.
        EXPECT_TRUE(question.text.starts_with(refusal + "\n\n")) << question.text;
        EXPECT_EQ(question.accept, "Quit Anyway");
        EXPECT_EQ(question.decline, "Wait");
    }
    EXPECT_FALSE(state.quit_approved.load());
    EXPECT_EQ(shell.exit_requests().size(), exits);
    // Choosing Wait left the query running.
    EXPECT_NE(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    // A true reply is Quit Anyway: the close is approved and one more exit is requested.
    shell.queue_reply(true);
    app::on_close_requested(state);
    EXPECT_TRUE(state.quit_approved.load());
    EXPECT_EQ(shell.exit_requests().size(), exits + 1);
    // Cancelled with the quit; as with any cancel, one that comes in the instant the run takes
    // its source is forgotten, so the test's own cancels see it to its end.
    while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) app::on_page_gone(state);
    auto stopped = run.get();
    ASSERT_FALSE(stopped);
    EXPECT_NE(stopped.error().find("interrupt"), std::string::npos) << stopped.error();
}

TEST_F(Dispatch, CreateExecuteAndExportEndToEnd) {
    auto db = create_database("e.sqlite");
    auto run = value("sql_execute", {{"id", db["id"]},
                                     {"sql", "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'x'), (2, 'y, z');"},
                                     {"offset", 0}});
    // The two statements give two result sets.
    ASSERT_EQ(run["sets"].size(), 2u);
    auto read = value("sql_readonly", {{"id", db["id"]}, {"sql", "SELECT a, b FROM t ORDER BY a"}});
    EXPECT_EQ(read["sets"][0]["rows"].size(), 2u);

    shell.queue_answer(DialogAnswer::path((dir / "out.csv").string()));
    // The export answers the bare count of rows written, 2, and the CSV quotes the value holding a
    // comma.
    EXPECT_EQ(*call("sql_export", {{"id", db["id"]}, {"sql", "SELECT a, b FROM t ORDER BY a"}, {"format", "csv"}}),
              "2");
    EXPECT_EQ(testing_support::read_file(dir / "out.csv"), "a,b\n1,x\n2,\"y, z\"\n");
    auto schema = value("sql_schema", {{"id", db["id"]}});
    // The schema lists the table created above.
    EXPECT_EQ(schema[0]["name"], "t");
}

TEST_F(Dispatch, SavedCsvCopyOpensAndStaysOnDiskWhenOpeningFails) {
    write_file(dir / "orig.csv", "a,b\n1,2\n3,4\n");
    shell.queue_answer(DialogAnswer::path((dir / "orig.csv").string()));
    auto source = value("sql_open", {{"create", false}, {"kind", "csv"}});
    json options = {{"delimiter", "auto"}, {"header", true}};
    // The preview's fingerprint must be sent back with the save.
    auto preview = value("sql_preview", {{"id", source["id"]}, {"options", options}, {"offset", 0}});
    json save = {{"id", source["id"]},
                 {"options", options},
                 {"fingerprint", preview["fingerprint"]},
                 {"edits", {{{"row", 1}, {"column", 0}, {"value", "9"}}}}};

    shell.queue_answer(DialogAnswer::path((dir / "copy.csv").string()));
    auto copy = value("sql_save_csv", save);
    EXPECT_EQ(copy["name"], "copy.csv");
    EXPECT_EQ(copy["kind"], "csv");
    EXPECT_EQ(testing_support::read_file(dir / "copy.csv"), "a,b\n1,2\n9,4\n");
    // The original file is left unchanged.
    EXPECT_EQ(testing_support::read_file(dir / "orig.csv"), "a,b\n1,2\n3,4\n");

    // Opening the copy records it in the recent list; with that list failed the save still stands.
    state.workspace->catalog_lock().mark_failed();
    shell.queue_answer(DialogAnswer::path((dir / "second.csv").string()));
    // The answer is the catalog-lock failure, yet the second copy was already written with the
    // edit.
    EXPECT_EQ(error("sql_save_csv", save), common::kWorkspaceLockFailed);
    EXPECT_EQ(testing_support::read_file(dir / "second.csv"), "a,b\n1,2\n9,4\n");
}

TEST_F(Dispatch, ImportAnswersABareRowCount) {
    write_file(dir / "people.csv", "name,age\nann,31\nbob,42\n");
    shell.queue_answer(DialogAnswer::path((dir / "people.csv").string()));
    auto csv = value("sql_open", {{"create", false}, {"kind", "csv"}});
    auto analysis = value("sql_analysis");
    json options = {{"delimiter", ","}, {"header", true}};
    auto preview = value("sql_preview", {{"id", csv["id"]}, {"options", options}, {"offset", 0}});
    // Each column names its zero-based source field in the CSV and the type it gets in the new
    // table.
    auto args = json::parse(R"({"table":"people","columns":[{"source":0,"name":"name","dataType":"TEXT"},
        {"source":1,"name":"age","dataType":"INTEGER"}]})");
    // The source, target database, options and fingerprint are merged into the column mapping.
    args.update({{"id", csv["id"]}, {"database", analysis["id"]}, {"options", options},
                 {"fingerprint", preview["fingerprint"]}});
    auto imported = call("sql_import_csv", args);
    ASSERT_TRUE(imported) << imported.error();
    // The answer is the bare count, 2, one for each data row.
    EXPECT_EQ(*imported, "2");
    auto rows = value("sql_readonly", {{"id", analysis["id"]}, {"sql", "SELECT sum(age) FROM people"}});
    // 31 + 42 = 73, answered as a text value in the cell's value field.
    EXPECT_EQ(rows["sets"][0]["rows"][0][0]["value"], "73");
}

TEST_F(Dispatch, SqlFilesSaveAndRead) {
    shell.queue_answer(DialogAnswer::path((dir / "q.sql").string()));
    auto saved = value("sql_save_query", {{"text", "select 'é';\n"}});
    EXPECT_EQ(saved["kind"], "sql");
    // Reading answers the file's text as a JSON string, keeping the non-ASCII character and
    // escaping the newline.
    EXPECT_EQ(*call("sql_read_file", {{"id", saved["id"]}}), R"("select 'é';\n")");
}

TEST_F(Dispatch, RemoteExportChecksTheDestinationFirst) {
    auto db = create_database("guard.sqlite");
    // A SQLite database under an export's name is refused before the remote lookup.
    std::filesystem::copy_file(dir / "guard.sqlite", dir / "looks.csv");
    shell.queue_answer(DialogAnswer::path((dir / "looks.csv").string()));
    EXPECT_EQ(error("sql_export", {{"id", "remote:x"}, {"sql", "select 1"}, {"format", "csv"}}),
              "A save or export cannot overwrite a SQLite database.");
    shell.queue_answer(DialogAnswer::path((dir / "fresh.csv").string()));
    // A fresh destination passes the guard, then the remote lookup fails, and no file is left
    // behind.
    EXPECT_EQ(error("sql_export", {{"id", "remote:x"}, {"sql", "select 1"}, {"format", "csv"}}), kReconnect);
    EXPECT_FALSE(std::filesystem::exists(dir / "fresh.csv"));
}

TEST_F(Dispatch, DroppedFilesOpenAtMostTwentyPaths) {
    std::vector<std::filesystem::path> paths;
    // 25 files, all CSV except index 3, which is .txt.
    for (int i = 0; i < 25; ++i) {
        auto path = dir / ("f" + std::to_string(i) + (i == 3 ? ".txt" : ".csv"));
        write_file(path, "a,b\n1,2\n");
        paths.push_back(path);
    }
    paths[5] = paths[4];  // the same file twice gives two equal entries
    // Two drops run side by side, the 25 paths and an empty list, and each emits its own event.
    drop({paths, {}});

    std::vector<json> payloads;
    for (const auto& e : shell.emitted()) {
        EXPECT_EQ(e.event, "sql://dropped");
        EXPECT_EQ(e.target, "main");
        payloads.push_back(json::parse(e.payload));
    }
    // The events may come in either order, so the one with sources is picked out.
    auto full = payloads[0]["sources"].size() ? payloads[0] : payloads[1];
    auto empty = payloads[0]["sources"].size() ? payloads[1] : payloads[0];
    EXPECT_EQ(empty, json::parse(R"({"sources":[],"errors":[]})"));
    // Only the first 20 paths are opened: 19 CSVs open and the .txt at index 3 gives the one
    // error, while the 5 past the limit are ignored.
    EXPECT_EQ(full["sources"].size(), 19u);
    EXPECT_EQ(full["errors"].size(), 1u);
    // Paths 4 and 5 name the same file; after index 3's error they become sources 3 and 4, and
    // compare equal.
    EXPECT_EQ(full["sources"][3], full["sources"][4]);
    // Dropped sources open read-only.
    EXPECT_EQ(full["sources"][0]["writable"], false);
}

TEST_F(Dispatch, DroppedSourcesStayOpenWhenTheEventIsLost) {
    write_file(dir / "kept.csv", "a\n1\n");
    // Every emit fails with this message until it is cleared.
    shell.fail_emits("the page is gone");
    testing::internal::CaptureStderr();
    drop({{dir / "kept.csv"}});
    // A failed emit is only logged to stderr, as one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not deliver dropped files: the page is gone\n");
    shell.fail_emits(std::nullopt);
    // The source stayed open, so bootstrap still lists it.
    EXPECT_EQ(value("sql_bootstrap")["sources"].size(), 1u);
}

// A message that quotes bytes from the database file itself, here a trigger's refusal holding a
// character cut in half, still answers valid UTF-8.
TEST_F(Dispatch, AnswersStayValidUtf8WhateverTheFileQuotes) {
    const std::string id = create_database("quoted.sqlite")["id"];
    // The database is created through the app, then its file gets a table and a trigger whose
    // refusal message holds the cut character.
    testing_support::make_sqlite(dir / "quoted.sqlite",
                                 "CREATE TABLE t(a); CREATE TRIGGER refuse BEFORE INSERT ON t "
                                 "BEGIN SELECT RAISE(ABORT, 'refused: \"1\xC3\"'); END;");
    auto answer = call("sql_execute", {{"id", id}, {"sql", "INSERT INTO t VALUES (1)"}, {"offset", 0}});
    ASSERT_FALSE(answer);
    // The envelope is the serialised answer that reaches the page.
    const std::string envelope = app::envelope(answer);
    EXPECT_TRUE(common::validate_utf8(envelope)) << envelope;
    // The cut byte is replaced with U+FFFD, whose UTF-8 is EF BF BD, and the quotes come back
    // escaped for JSON.
    EXPECT_NE(envelope.find("refused: \\\"1\xEF\xBF\xBD\\\""), std::string::npos) << envelope;
}

}  // namespace
