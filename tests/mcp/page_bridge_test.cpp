// Drafted queries handed to the page and answered through `mcp_respond`.
#include <future>
#include <set>
#include <string>
#include <thread>

#include "common/window_label.hpp"
#include "fixture.hpp"
#include "mcp/page_bridge.hpp"
#include "support/eventually.hpp"

using namespace mcp_test;
using nlohmann::json;

namespace {

// Each test gets a workspace with one SQLite source and a started endpoint wired to it. Tool calls
// block until the page answers through mcp_respond or the call times out, so drafts run on their
// own threads while the test plays the page.
class PageBridge : public ::testing::Test {
protected:
    void SetUp() override {
        endpoint.app.workspace = sources.workspace;
        endpoint.start();
        source = sources.open_db("draft.sqlite", "CREATE TABLE t(x);", true, false);
    }

    // Always overwrites source and query, so callers pass only the extra arguments. The arguments
    // are captured by value because the async call outlives this frame.
    std::future<json> draft(json arguments) {
        arguments["source"] = source;
        arguments["query"] = "SELECT 1";
        return std::async(std::launch::async,
                          [this, arguments] { return call_tool(endpoint, "create_sql_query", arguments); });
    }

    // Waits until `count` page calls were sent (with a deadline a busy machine meets) and
    // returns them.
    std::vector<platform::HeadlessShell::Emitted> page_calls(std::size_t count) {
        std::vector<platform::HeadlessShell::Emitted> calls;
        const bool came = testing_support::eventually(
            [&] {
                calls.clear();
                for (const auto& e : endpoint.shell->emitted())
                    if (e.event == "mcp://call") calls.push_back(e);
                return calls.size() >= count;
            },
            std::chrono::seconds(60));
        if (!came) ADD_FAILURE() << "page calls never came";
        return came ? calls : std::vector<platform::HeadlessShell::Emitted>{};
    }

    // A tool result with a single text item, in the shape the page answers with.
    static json answer(const std::string& text) { return {{"content", json::array({{{"type", "text"}, {"text", text}}})}}; }

    // Appends the window note the bridge adds to answers delivered through a window. For example,
    // label "main" and title "Quorvane SQL" give: Window: main (Quorvane SQL). Pass "window":
    // "main" to keep working in this window.
    static json with_note(json result, const std::string& label, const std::string& title) {
        result["content"].push_back({{"type", "text"},
                                     {"text", "Window: " + label + " (" + title + "). Pass \"window\": \"" + label +
                                                  "\" to keep working in this window."}});
        return result;
    }

    // Declared before endpoint, so it is built first and destroyed after the endpoint that shares
    // its workspace.
    Sources sources;
    Endpoint endpoint;
    std::string source;
};

}  // namespace

// Two drafts in flight at once get ids in issue order, both aimed at the main window. Answering
// them in reverse order must still route each answer to the call that owns its id.
TEST_F(PageBridge, ConcurrentCallsAnsweredInReverseOrder) {
    auto first = draft(json::object());
    auto second = draft(json::object());
    const auto calls = page_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    std::set<std::string> ids;
    for (const auto& call : calls) {
        EXPECT_EQ(call.target, std::optional<std::string>("main"));
        const json payload = json::parse(call.payload);
        EXPECT_EQ(payload["name"], "create_sql_query");
        EXPECT_EQ(payload["arguments"], (json{{"query", "SELECT 1"}, {"source", source}}));
        ids.insert(payload["id"].get<std::string>());
    }
    // Ids come from a per-server counter starting at 0, so the first two calls are always call-0
    // and call-1.
    EXPECT_EQ(ids, (std::set<std::string>{"call-0", "call-1"}));

    mcp::mcp_respond(*endpoint.server, "call-1", answer("one"));
    mcp::mcp_respond(*endpoint.server, "call-0", answer("zero"));
    mcp::mcp_respond(*endpoint.server, "call-0", answer("again"));  // answered already: ignored
    const json a = first.get();
    const json b = second.get();
    // Compared as a set because which draft thread got call-0 depends on scheduling.
    const std::set<std::string> got{a.dump(), b.dump()};
    EXPECT_EQ(got, (std::set<std::string>{with_note(answer("zero"), "main", "Quorvane SQL").dump(),
                                          with_note(answer("one"), "main", "Quorvane SQL").dump()}));
    // Each answered call is removed from the pending map, leaving it empty.
    EXPECT_TRUE(endpoint.server->pending_calls.empty());
}

// A string "window" routes the call to that window and is stripped from the arguments sent to the
// page. The note then names that window's label and title.
TEST_F(PageBridge, WindowArgument) {
    endpoint.shell->set_window("side", "Second window");
    auto named = draft({{"window", "side"}});
    auto calls = page_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, std::optional<std::string>("side"));
    EXPECT_FALSE(json::parse(calls[0].payload)["arguments"].contains("window"));
    mcp::mcp_respond(*endpoint.server, "call-0", answer("ok"));
    EXPECT_EQ(named.get(), with_note(answer("ok"), "side", "Second window"));

    // Not a string: treated as absent, and still never passed on.
    auto numbered = draft({{"window", 42}});
    // The history still holds the first call, so two are awaited and the new one is calls[1].
    calls = page_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].target, std::optional<std::string>("main"));
    EXPECT_EQ(json::parse(calls[1].payload)["arguments"], (json{{"query", "SELECT 1"}, {"source", source}}));
    mcp::mcp_respond(*endpoint.server, "call-1", answer("ok"));
    EXPECT_EQ(numbered.get(), with_note(answer("ok"), "main", "Quorvane SQL"));
}

// An unknown window fails before anything is sent, with no note. An emit that fails after the
// window was chosen gets the note for main. With main removed, there is no window to name and no
// note. Failed emits leave neither a pending entry nor an emitted event.
TEST_F(PageBridge, FailuresBeforeAndAtSending) {
    EXPECT_EQ(draft({{"window", "nowhere"}}).get(),
              failure("Window \"nowhere\" is not open. Omit \"window\" to use the main window."));
    endpoint.shell->fail_emits("web view crashed");
    EXPECT_EQ(draft(json::object()).get(), with_note(failure("Quorvane SQL has no open window."), "main", "Quorvane SQL"));
    endpoint.shell->fail_emits(std::nullopt);
    endpoint.shell->remove_window("main");
    EXPECT_EQ(draft(json::object()).get(), failure("Quorvane SQL has no open window."));
    EXPECT_TRUE(endpoint.server->pending_calls.empty());
    EXPECT_EQ(page_calls(0).size(), 0u);
}

// With a 50 ms timeout the draft fails and its pending entry is dropped. A late answer to call-0,
// and one to an id never issued, then find nothing to complete and create no entry.
TEST_F(PageBridge, TimeOutThenLateAnswerIgnored) {
    endpoint.app.config.page_call_timeout = std::chrono::milliseconds(50);
    EXPECT_EQ(draft(json::object()).get(),
              with_note(failure("Quorvane SQL did not answer in time. The app may be busy; try again."), "main",
                        "Quorvane SQL"));
    EXPECT_TRUE(endpoint.server->pending_calls.empty());
    mcp::mcp_respond(*endpoint.server, "call-0", answer("late"));
    mcp::mcp_respond(*endpoint.server, "call-99", answer("never issued"));
    EXPECT_TRUE(endpoint.server->pending_calls.empty());
}

// When content is not an array, the bridge cannot append its window note, and the answer comes
// back exactly as the page sent it.
TEST_F(PageBridge, AnswerWithoutContentListIsPassedOnAsItCame) {
    auto call = draft(json::object());
    ASSERT_EQ(page_calls(1).size(), 1u);
    mcp::mcp_respond(*endpoint.server, "call-0", json{{"content", "not a list"}, {"isError", true}});
    EXPECT_EQ(call.get(), (json{{"content", "not a list"}, {"isError", true}}));
}

TEST_F(PageBridge, UnexposedSourceNeverReachesThePage) {
    // Withdraws exposure of the source, so the call must be refused before any page call is
    // emitted.
    ASSERT_TRUE(sources.workspace->grant(source, false, false));
    EXPECT_EQ(draft(json::object()).get(),
              failure("This source is not exposed. Ask the user to grant access in Connect AI Apps."));
    EXPECT_EQ(page_calls(0).size(), 0u);
}

// A page that loads afresh (a reload, or a new process after the old one ended) knows none of
// the calls sent before: those still waiting reach it again, and a call sent while no page
// listened waits for it, so neither the AI app nor the drafts are lost.
TEST_F(PageBridge, WaitingCallsReachAPageThatLoadsAfresh) {
    auto& shell = *endpoint.shell;
    // Each time a window's page reports ready, the hook resends every still-pending call for that
    // window.
    shell.on_page_ready([this](std::string_view window) {
        mcp::resend_pending_calls(endpoint.app, *endpoint.server, window);
    });
    auto delivered = draft(json::object());
    ASSERT_EQ(page_calls(1).size(), 1u);
    // With no page process left, the next draft cannot be delivered and stays pending.
    shell.end_page_process(common::kMainWindow);
    auto held = draft(json::object());
    // The map is read under pending_mutex because the bridge threads change it concurrently.
    ASSERT_TRUE(testing_support::eventually(
        [&] {
            std::lock_guard lock(endpoint.server->pending_mutex);
            return endpoint.server->pending_calls.size() >= 2;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(page_calls(1).size(), 1u);  // nothing reached a page meanwhile

    shell.page_ready(common::kMainWindow);
    std::multiset<std::string> ids;
    for (const auto& call : page_calls(4)) ids.insert(json::parse(call.payload)["id"].get<std::string>());
    // The held call arrives with the page and again among the waiting ones; the page takes it once.
    EXPECT_EQ(ids, (std::multiset<std::string>{"call-0", "call-0", "call-1", "call-1"}));

    mcp::mcp_respond(*endpoint.server, "call-0", answer("zero"));
    mcp::mcp_respond(*endpoint.server, "call-1", answer("one"));
    EXPECT_EQ(delivered.get(), with_note(answer("zero"), "main", "Quorvane SQL"));
    EXPECT_EQ(held.get(), with_note(answer("one"), "main", "Quorvane SQL"));
    // Answered calls are not sent to the next page.
    shell.reload_page(common::kMainWindow);
    shell.page_ready(common::kMainWindow);
    EXPECT_EQ(page_calls(4).size(), 4u);
}
