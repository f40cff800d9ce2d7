// Drives build/bin/qvsql-testhost over HTTP as the page's end-to-end tests do.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using testing_support::http;

class TestHost {
public:
    TestHost(const std::filesystem::path& app_dir, const std::filesystem::path& log) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string dir = app_dir.string();
        const char* argv[] = {QVSQL_TESTHOST, "--app-dir", dir.c_str(), "--port", "0", "--mcp-port", "0", nullptr};
        if (posix_spawn(&pid_, QVSQL_TESTHOST, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_ = ::fdopen(out[0], "r");
        char line[256] = {};
        if (!std::fgets(line, sizeof line, stdout_)) throw std::runtime_error("no READY line");
        ready_ = line;
        auto colon = ready_.rfind(':', ready_.find(" mcp="));
        port_ = static_cast<std::uint16_t>(std::stoi(ready_.substr(colon + 1)));
    }
    ~TestHost() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::fclose(stdout_);
    }

    std::uint16_t port() const { return port_; }
    const std::string& ready() const { return ready_; }

    json invoke(std::string_view cmd, json args = json::object()) {
        auto response = http(port_, "POST", "/invoke", json{{"cmd", cmd}, {"args", args}}.dump());
        EXPECT_EQ(response.status, 200);
        return json::parse(response.body);
    }
    json value(std::string_view cmd, json args = json::object()) {
        auto envelope = invoke(cmd, std::move(args));
        EXPECT_EQ(envelope["ok"], true) << cmd << ": " << envelope.dump();
        return envelope["value"];
    }
    void post(std::string_view path, const json& body) { EXPECT_EQ(http(port_, "POST", path, body.dump()).status, 200); }

    // The exit status once the process has ended by itself.
    int wait_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    FILE* stdout_ = nullptr;
    std::string ready_;
    std::uint16_t port_ = 0;
};

TEST(TestHost, OpenRunPageExportAndQuitOverHttp) {
    testing_support::TempDir dir;
    TestHost host(dir / "app", dir / "host.log");
    EXPECT_TRUE(host.ready().starts_with("READY http://127.0.0.1:")) << host.ready();
    EXPECT_NE(host.ready().find(" mcp="), std::string::npos);

    host.post("/dialog", {{"answer", (dir / "work.sqlite").string()}});
    auto db = host.value("sql_open", {{"create", true}});
    ASSERT_EQ(db["kind"], "sqlite");
    auto dialogs = json::parse(http(host.port(), "GET", "/dialogs").body);
    EXPECT_EQ(dialogs, json::parse(R"([{"kind":"save","title":"Create SQLite database",
        "defaultName":"Untitled.sqlite","filterName":"SQLite database","extensions":["sqlite","db","sqlite3"]}])"));

    host.value("sql_execute", {{"id", db["id"]},
                               {"sql", "CREATE TABLE n(i); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                       "FROM c WHERE i < 250) INSERT INTO n SELECT i FROM c;"},
                               {"offset", 0}});
    auto first = host.value("sql_execute", {{"id", db["id"]}, {"sql", "SELECT i FROM n ORDER BY i"}, {"offset", 0}});
    EXPECT_EQ(first["sets"][0]["rows"].size(), 200u);
    EXPECT_EQ(first["sets"][0]["truncated"], true);
    auto page = host.value("sql_execute", {{"id", db["id"]}, {"sql", "SELECT i FROM n ORDER BY i"}, {"offset", 200}});
    ASSERT_EQ(page["sets"][0]["rows"].size(), 50u);
    EXPECT_EQ(page["sets"][0]["rows"][0][0]["value"], "201");

    host.post("/dialog", {{"answer", "file://" + (dir / "all.json").string()}});
    EXPECT_EQ(host.value("sql_export", {{"id", db["id"]}, {"sql", "SELECT i FROM n"}, {"format", "json"}}), 250);
    EXPECT_TRUE(testing_support::read_file(dir / "all.json").starts_with(R"([{"i":1},{"i":2})"));

    auto refused = host.invoke("sql_execute", {{"id", db["id"]}, {"sql", "SELECT 1"}, {"offset", -1}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["error"].is_string());

    // The approved quit answers first, then the process ends with status 0.
    EXPECT_EQ(host.invoke("sql_quit"), json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(host.wait_exit(), 0);
}

// Commands from other connections never end the process before the approved quit is answered.
TEST(TestHost, ApprovedQuitIsAnsweredWhileOtherRequestsArrive) {
    for (int round = 0; round < 10; ++round) {
        testing_support::TempDir dir;
        TestHost host(dir / "app", dir / "host.log");
        std::atomic<bool> stop{false};
        std::vector<std::thread> others;
        for (int i = 0; i < 4; ++i)
            others.emplace_back([&] {
                try {
                    while (!stop.load()) http(host.port(), "POST", "/invoke", R"({"cmd":"sql_cancel_external"})");
                } catch (const std::exception&) {  // the host has gone
                }
            });
        std::string answer;
        try {
            answer = http(host.port(), "POST", "/invoke", R"({"cmd":"sql_quit"})").body;
        } catch (const std::exception& e) {
            answer = e.what();
        }
        EXPECT_EQ(host.wait_exit(), 0);
        stop = true;
        for (auto& t : others) t.join();
        ASSERT_EQ(answer, R"({"ok":true,"value":null})") << "round " << round;
    }
}

TEST(TestHost, EventsMenuWindowDropAndStaticFiles) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "a.csv", "x,y\n1,2\n");
    TestHost host(dir / "app", dir / "host.log");
    testing_support::EventStream events(host.port(), "/events");

    host.post("/menu", {{"id", "sql-open-sqlite"}});
    EXPECT_EQ(json::parse(*events.next()), json::parse(R"({"event":"sql://menu","payload":"sql-open-sqlite"})"));
    host.post("/window/close", json::object());
    EXPECT_EQ(json::parse(*events.next()), json::parse(R"({"event":"sql://quit-request","payload":null})"));
    host.post("/window/exit", json::object());  // held back: no approved quit yet
    EXPECT_EQ(json::parse(*events.next()), json::parse(R"({"event":"sql://quit-request","payload":null})"));
    host.post("/drag", {{"type", "enter"}});
    EXPECT_EQ(json::parse(*events.next()), json::parse(R"({"event":"qvsql://drag-drop","payload":{"type":"enter"}})"));
    host.post("/drop", {{"paths", {(dir / "a.csv").string(), (dir / "missing.csv").string()}}});
    auto dropped = json::parse(*events.next());
    EXPECT_EQ(dropped["event"], "sql://dropped");
    EXPECT_EQ(dropped["payload"]["sources"].size(), 1u);
    EXPECT_EQ(dropped["payload"]["errors"].size(), 1u);

    auto bridge = http(host.port(), "GET", "/__host/bridge.js");
    EXPECT_EQ(bridge.status, 200);
    EXPECT_NE(bridge.body.find("window.__QVSQL__"), std::string::npos);
    EXPECT_NE(bridge.body.find("\"0.1.4\""), std::string::npos);
    auto index = http(host.port(), "GET", "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.head.find("text/html"), std::string::npos);

    auto connect = host.invoke("sql_connect", {{"request", {{"profile", {{"name", "n"}, {"kind", "postgres"},
        {"host", "h"}, {"port", 5432}, {"username", "u"}, {"database", "d"}, {"tls", "verify"}}},
        {"password", "s3cret"}}}});
    EXPECT_EQ(connect["error"], "PostgreSQL and MySQL connections are not available in this build.");
    // The AI-app endpoint starts on the port the READY line named.
    auto mcp_port = static_cast<std::uint16_t>(std::stoi(host.ready().substr(host.ready().find(" mcp=") + 5)));
    auto status = host.value("mcp_set_enabled", {{"enabled", true}});
    EXPECT_EQ(status["running"], true);
    EXPECT_NE(status["url"].get<std::string>().find(":" + std::to_string(mcp_port)), std::string::npos) << status;
    EXPECT_EQ(host.value("mcp_status")["running"], true);
    EXPECT_EQ(host.value("mcp_set_enabled", {{"enabled", false}})["running"], false);

    // Logged arguments never carry the password.
    auto log = testing_support::read_file(dir / "host.log");
    EXPECT_NE(log.find("invoke sql_connect"), std::string::npos);
    EXPECT_NE(log.find("[redacted]"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

}  // namespace
