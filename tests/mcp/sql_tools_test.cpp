// The SQL tools on real SQLite files, with the events the page sees.
#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "support/real_numbers.hpp"

using namespace mcp_test;
using nlohmann::json;

namespace {

// Refusal text for a source id that is not exposed to the tools. It is expected for an unknown id,
// for the hidden source and for a source whose grants were revoked.
constexpr const char* kNotExposed = "This source is not exposed. Ask the user to grant access in Connect AI Apps.";

// Each test gets fresh SQLite files and a started endpoint. The listing test shows that open_db's
// two flags grant schema access and row access. So shared (two rows in t) grants both, schema_only
// grants schema only, and hidden grants neither.
class SqlTools : public ::testing::Test {
protected:
    void SetUp() override {
        // The workspace is assigned before start() so that the running endpoint serves this
        // fixture's sources.
        endpoint.app.workspace = sources.workspace;
        endpoint.start();
        shared = sources.open_db("shared.sqlite",
                                 "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                                 "INSERT INTO t(name) VALUES('a'),('b');",
                                 true, true);
        schema_only = sources.open_db("schema.sqlite", "CREATE TABLE s(x);", true, false);
        hidden = sources.open_db("hidden.sqlite", "CREATE TABLE h(y);", false, false);
    }

    json call(const std::string& name, json arguments) { return call_tool(endpoint, name, std::move(arguments)); }

    // The events sent so far, as (event, payload) with the payload parsed.
    std::vector<std::pair<std::string, json>> events() {
        std::vector<std::pair<std::string, json>> out;
        for (const auto& e : endpoint.shell->emitted()) {
            EXPECT_EQ(e.target, std::optional<std::string>("main"));
            out.emplace_back(e.event, json::parse(e.payload));
        }
        return out;
    }

    json activity(const std::string& source, bool active) { return {{"active", active}, {"source", source}}; }

    Sources sources;
    Endpoint endpoint;
    std::string shared, schema_only, hidden;
};

}  // namespace

// Each source is compared as dumped JSON inside a set, so listing order does not matter. Entries
// carry id, name, revision and rowsGranted but no path, and the hidden source is absent. Listing
// sends no events.
TEST_F(SqlTools, WorkspaceListsOnlyExposedSourcesWithoutPaths) {
    const json value = value_of(call("get_sql_workspace", json::object()));
    std::set<std::string> listed;
    for (const auto& s : value["sources"]) {
        listed.insert(s.dump());
    }
    EXPECT_EQ(listed, (std::set<std::string>{
                          json{{"id", shared}, {"name", "shared.sqlite"}, {"revision", 0}, {"rowsGranted", true}}.dump(),
                          json{{"id", schema_only}, {"name", "schema.sqlite"}, {"revision", 0}, {"rowsGranted", false}}
                              .dump()}));
    EXPECT_TRUE(events().empty());
}

// With every grant revoked, the listing is an empty array, not an error.
TEST_F(SqlTools, WorkspaceWithNothingExposed) {
    ASSERT_TRUE(sources.workspace->grant(shared, false, false));
    ASSERT_TRUE(sources.workspace->grant(schema_only, false, false));
    EXPECT_EQ(value_of(call("get_sql_workspace", json::object())), json::parse(R"({"sources":[]})"));
}

// For every tool, the source argument is checked before anything else. A missing, numeric or null
// source gets the "choose" message, and a well-formed id that matches no source gets kNotExposed.
// The hidden source is refused even with a valid query, so the query is never looked at first.
// None of these refusals raises the AI cancel flag or emits an event.
TEST_F(SqlTools, SourceChecksComeFirst) {
    const std::vector<std::pair<json, std::string>> cases{
        {json::object(), "Choose an exposed source id."},
        {{{"source", 12}}, "Choose an exposed source id."},
        {{{"source", nullptr}}, "Choose an exposed source id."},
        {{{"source", "0123456789abcdef01234567"}}, kNotExposed},
    };
    for (const char* tool : {"inspect_sql_schema", "run_sql_readonly", "explain_sql_query", "cancel_sql_query",
                             "create_sql_query"}) {
        for (const auto& [arguments, message] : cases)
            EXPECT_EQ(call(tool, arguments), failure(message)) << tool << " " << arguments.dump();
        EXPECT_EQ(call(tool, {{"source", hidden}, {"query", "SELECT 1"}}), failure(kNotExposed)) << tool;
    }
    EXPECT_FALSE(sources.workspace->ai_cancel().load());
    EXPECT_TRUE(events().empty());
}

// The tool answers exactly what the workspace's own schema(shared, true) returns, with each object
// converted through records::to_value. Revoking the grants afterwards makes the same call fail.
TEST_F(SqlTools, InspectSchema) {
    const json value = value_of(call("inspect_sql_schema", {{"source", shared}}));
    const auto expected = sources.workspace->schema(shared, true);
    ASSERT_TRUE(expected);
    json list = json::array();
    for (const auto& object : *expected) list.push_back(records::to_value(object));
    EXPECT_EQ(value, list);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0]["name"], "t");

    ASSERT_TRUE(sources.workspace->grant(shared, false, false));
    EXPECT_EQ(call("inspect_sql_schema", {{"source", shared}}), failure(kNotExposed));
}

// A successful run emits three events in this order: activity true, activity false, then the
// result. The result event carries the query text, the same value the tool returned, and the
// source id.
TEST_F(SqlTools, RunMirrorsTheRunToThePage) {
    const std::string sql = "SELECT id, name FROM t ORDER BY id";
    const json value = value_of(call("run_sql_readonly", {{"source", shared}, {"query", sql}}));
    ASSERT_EQ(value["sets"].size(), 1u);
    EXPECT_EQ(value["sets"][0]["rows"].size(), 2u);
    const auto seen = events();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("sql://external-activity"), activity(shared, true)));
    EXPECT_EQ(seen[1], std::make_pair(std::string("sql://external-activity"), activity(shared, false)));
    EXPECT_EQ(seen[2].first, "sql://external-result");
    EXPECT_EQ(seen[2].second, (json{{"query", sql}, {"result", value}, {"source", shared}}));
}

// real_cases_select() yields one row with a column per case. Each cell must come back as kind
// "real" with the case's expected text.
TEST_F(SqlTools, RealsAnswerWithTheirShortestPositionalDigits) {
    const auto cases = testing_support::real_cases();
    const json value =
        value_of(call("run_sql_readonly", {{"source", shared}, {"query", testing_support::real_cases_select()}}));
    const json& row = value["sets"][0]["rows"][0];
    ASSERT_EQ(row.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(row[i], (json{{"kind", "real"}, {"value", cases[i].text}})) << cases[i].sql;
}

// The run is made with "EXPLAIN QUERY PLAN " prefixed to the query. Both the mirrored query and
// the set's sql start with it; rfind(prefix, 0) == 0 is a prefix test.
TEST_F(SqlTools, ExplainRunsThePlanPrefix) {
    const json value = value_of(call("explain_sql_query", {{"source", shared}, {"query", "SELECT * FROM t"}}));
    const auto seen = events();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].second["query"], "EXPLAIN QUERY PLAN SELECT * FROM t");
    EXPECT_EQ(value["sets"][0]["sql"].get<std::string>().rfind("EXPLAIN QUERY PLAN", 0), 0u);
}

// Each case first runs directly on the workspace with the tool's arguments (0, true, true) and
// must fail. The tool must then return that same error text. A fresh shell per case resets the
// recorded events, so exactly the two activity events and no result event are counted.
TEST_F(SqlTools, WorkspaceRefusalsPassUnchangedAfterBothActivityEvents) {
    // Each refusal is compared with what the workspace itself answers for the same run.
    const std::vector<std::pair<std::string, std::string>> cases{
        {schema_only, "SELECT * FROM s"},
        {shared, "DELETE FROM t"},
        {shared, "SELECT * FROM no_such_table"},
        {shared, ""},
    };
    for (const auto& [source, sql] : cases) {
        const auto direct = sources.workspace->execute(source, sql, 0, true, true);
        ASSERT_FALSE(direct) << sql;
        endpoint.use(std::make_shared<platform::HeadlessShell>());
        EXPECT_EQ(call("run_sql_readonly", {{"source", source}, {"query", sql}}), failure(direct.error())) << sql;
        const auto seen = events();
        ASSERT_EQ(seen.size(), 2u) << sql;
        EXPECT_EQ(seen[0].second, activity(source, true));
        EXPECT_EQ(seen[1].second, activity(source, false));
    }
    // Omitting the query gives the same error the workspace gives for an empty query.
    EXPECT_EQ(call("run_sql_readonly", {{"source", shared}}), failure(sources.workspace->execute(shared, "", 0, true, true).error()));
}

// The limit counts characters, not bytes. The query has 8 prefix characters, 19,991 two-byte "é"
// and 1 suffix character: 20,000 characters in 39,991 bytes, and it is accepted.
TEST_F(SqlTools, QueryLimitCountsCharacters) {
    const std::string prefix = "SELECT '";
    const std::string suffix = "'";
    std::string exact = prefix;
    for (std::size_t i = 0; i < 20'000 - prefix.size() - suffix.size(); ++i) exact += "\xc3\xa9";  // é
    exact += suffix;
    const json ran = call("run_sql_readonly", {{"source", shared}, {"query", exact}});
    EXPECT_FALSE(ran.contains("isError")) << ran.dump().substr(0, 300);
    EXPECT_EQ(events().size(), 3u);

    endpoint.use(std::make_shared<platform::HeadlessShell>());
    // One more character makes 20,001. Both tools refuse it before any activity event is sent.
    const std::string over = exact + " ";
    for (const char* tool : {"run_sql_readonly", "explain_sql_query"})
        EXPECT_EQ(call(tool, {{"source", shared}, {"query", over}}),
                  failure("AI queries are limited to 20,000 characters."));
    EXPECT_TRUE(events().empty());
}

TEST_F(SqlTools, EventFailures) {
    const json arguments = {{"source", shared}, {"query", "SELECT 1"}};
    // With every emit failing, the first activity event fails and the call reports it.
    endpoint.shell->fail_emits("the page is gone");
    EXPECT_EQ(call("run_sql_readonly", arguments),
              failure("Could not display external query activity: the page is gone"));

    // Fail from the n-th event on: the run's outcome is dropped with the matching message.
    const std::vector<std::pair<std::size_t, std::string>> cases{
        {1, "Could not update external query activity: the page is gone"},
        {2, "Query ran but its result could not be displayed: the page is gone"},
    };
    // on_emit fires for each emit that succeeds. Once the count reaches after, the shell starts
    // failing. With after = 1, the closing activity event fails; with after = 2, the result event
    // fails. The recorded count equals after, so failed emits are not recorded.
    for (const auto& [after, message] : cases) {
        auto shell = std::make_shared<platform::HeadlessShell>();
        auto count = std::make_shared<std::atomic<std::size_t>>(0);
        // A raw pointer is captured because the callback is stored inside the shell: capturing the
        // shared_ptr would make the shell own itself.
        shell->on_emit([shell = shell.get(), count, after](const auto&) {
            if (++*count == after) shell->fail_emits("the page is gone");
        });
        endpoint.use(shell);
        EXPECT_EQ(call("run_sql_readonly", arguments), failure(message));
        EXPECT_EQ(shell->emitted().size(), after);
    }
}

// While the AI gate is held, the workspace refuses a direct AI run. The tool passes that same
// error through after only the two activity events.
TEST_F(SqlTools, OneAiRunAtATime) {
    const auto held = sources.workspace->ai_gate().try_lock();
    ASSERT_TRUE(held);
    const auto direct = sources.workspace->execute(shared, "SELECT 1", 0, true, true);
    ASSERT_FALSE(direct);
    EXPECT_EQ(call("run_sql_readonly", {{"source", shared}, {"query", "SELECT 1"}}), failure(direct.error()));
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(SqlTools, CancelStopsTheRunningAiQueryFromAnotherThread) {
    // Cancel succeeds, and raises the flag, even when nothing is running.
    EXPECT_EQ(value_of(call("cancel_sql_query", {{"source", schema_only}})), json::parse(R"({"cancelled":true})"));
    EXPECT_TRUE(sources.workspace->ai_cancel().load());

    std::promise<void> started;
    // The promise is fulfilled on the first activity event. call_once prevents a second set_value,
    // which would throw, when the closing activity event arrives.
    endpoint.shell->on_emit([&started, once = std::make_shared<std::once_flag>()](const auto& e) {
        if (e.event == "sql://external-activity") std::call_once(*once, [&] { started.set_value(); });
    });
    // The recursive CTE has no stop condition, so the run ends only when it is interrupted.
    auto run = std::async(std::launch::async, [&] {
        return call("run_sql_readonly",
                    {{"source", shared},
                     {"query", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n"}});
    });
    started.get_future().wait();
    // The run forgets a cancel raised before it began, so keep raising it until it ends.
    while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        EXPECT_EQ(value_of(call("cancel_sql_query", {{"source", shared}})), json::parse(R"({"cancelled":true})"));
    const json result = run.get();
    EXPECT_EQ(result["isError"], true);
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find("interrupt"), std::string::npos) << result.dump();
}

TEST_F(SqlTools, StoppedWhileRunningDiscardsTheResult) {
    // Disabling MCP from inside the "active" emit stops the server mid-call. The outcome is then
    // discarded, although three events are still recorded.
    endpoint.shell->on_emit([this](const auto& e) {
        if (e.event == "sql://external-activity" && json::parse(e.payload)["active"] == true)
            (void)mcp::mcp_set_enabled(endpoint.app, endpoint.server, false);
    });
    EXPECT_EQ(call("run_sql_readonly", {{"source", shared}, {"query", "SELECT 1"}}),
              failure("MCP was stopped or restarted while this call was running. Results were discarded."));
    EXPECT_EQ(events().size(), 3u);
}
