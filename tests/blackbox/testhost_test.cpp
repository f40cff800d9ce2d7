// Drives build/bin/qvsql-testhost over HTTP as the page's end-to-end tests do.
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "common/utf8.hpp"
#include "support/connect_loopback.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/other_user.hpp"
#include "support/proc_status.hpp"
#include "support/servers.hpp"
#include "support/tcp_table.hpp"
#include "support/temp_dir.hpp"
#include "support/timed_receive.hpp"

// Spawns the testhost binary and drives it over HTTP and raw sockets, checking its answers,
// events, files, logs, exit status, ssh children found in /proc, resident memory and who may
// connect. TestHost owns one child process: its constructor blocks until the first stdout line
// (the READY line) arrives and parses the HTTP port from it, and its destructor sends SIGTERM,
// polls, then sends SIGKILL. Tests that expect the host to end call wait_exit or wait_status,
// which reap the child and zero the pid so the destructor sends no signal. Free helpers build raw
// MCP requests, send them and find tunnels by their known_hosts marker.
extern char** environ;

namespace {

using nlohmann::json;
using testing_support::http;
using testing_support::all_threads_sleep;
using testing_support::drained_connections;
using testing_support::eventually;
using testing_support::status_kib;

// Every request goes to the HTTP port taken from the READY line, so nothing can be sent before the
// constructor returns.
class TestHost {
public:
    // `temp` is where its tunnels' folders go and whose leftovers it sweeps at start: by default
    // a folder of its own, as hosts running in parallel would sweep each other's in a shared one.
    TestHost(const std::filesystem::path& app_dir, const std::filesystem::path& log,
             std::optional<std::filesystem::path> temp = std::nullopt) {
        // out[1] becomes the child's stdout, and the parent keeps out[0] to read the READY line.
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child drops its copy of the read end, so the parent holds the only reader.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The child's stderr goes to the log, truncated at each start, so hosts started in turn
        // with one log path keep only the latest run's lines; tests search it for passwords and
        // redaction.
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string dir = app_dir.string();
        // own_temp_ is a member, so it is already constructed here and can be the default.
        std::string temp_dir = temp.value_or(own_temp_.path()).string();
        // Port 0 for both servers lets the host choose free ports, which it reports on the READY
        // line.
        const char* argv[] = {QVSQL_TESTHOST, "--app-dir", dir.c_str(), "--temp", temp_dir.c_str(), "--port", "0",
                              "--mcp-port", "0", nullptr};
        // A throw here ends construction, so the destructor never runs for this object.
        if (posix_spawn(&pid_, QVSQL_TESTHOST, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_ = ::fdopen(out[0], "r");
        char line[256] = {};
        // At most 255 bytes of the first line are read; no line means the host ended or closed
        // stdout first.
        if (!std::fgets(line, sizeof line, stdout_)) throw std::runtime_error("no READY line");
        ready_ = line;
        auto colon = ready_.rfind(':', ready_.find(" mcp="));
        port_ = static_cast<std::uint16_t>(std::stoi(ready_.substr(colon + 1)));
    }
    // Asked to end as a session's end asks (so it stops its tunnels); killed if it does not.
    ~TestHost() {
        // pid_ is 0 once wait_status has reaped the child, so an ended host is not signalled
        // again.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // SIGTERM first so the host runs its clean-up; the poll allows up to 200 × 50 ms = 10
            // s for it to exit.
            for (int i = 0; i < 200 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // When the poll has reaped the child, kill fails and nothing more is waited for;
            // otherwise SIGKILL is sent and the wait blocks until the child is reaped.
            if (::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
        }
        std::fclose(stdout_);
    }

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& ready() const { return ready_; }
    // stoi reads the digits right after " mcp=" (five characters) and stops at the first
    // non-digit; it throws if no digit follows.
    std::uint16_t mcp_port() const {
        return static_cast<std::uint16_t>(std::stoi(ready_.substr(ready_.find(" mcp=") + 5)));
    }

    // Command failures still come back as HTTP 200, with the outcome in the envelope's ok and
    // error fields; a body that is not JSON makes parse throw.
    json invoke(std::string_view cmd, json args = json::object()) {
        auto response = http(port_, "POST", "/invoke", json{{"cmd", cmd}, {"args", args}}.dump());
        EXPECT_EQ(response.status, 200);
        return json::parse(response.body);
    }
    // A failed envelope is only an expectation failure, so the test goes on; operator[] on the
    // non-const envelope yields null when value is absent.
    json value(std::string_view cmd, json args = json::object()) {
        auto envelope = invoke(cmd, std::move(args));
        EXPECT_EQ(envelope["ok"], true) << cmd << ": " << envelope.dump();
        return envelope["value"];
    }
    void post(std::string_view path, const json& body) { EXPECT_EQ(http(port_, "POST", path, body.dump()).status, 200); }

    // The exit status once the process has ended by itself.
    int wait_exit() {
        // Gives -1 when the host ended by a signal rather than by exiting.
        int status = wait_status();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The raw wait status, once the process has ended.
    int wait_status() {
        // Blocks until the child ends; pid_ is cleared afterwards so the destructor does not
        // signal a reaped pid.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

private:
    // Declared first, so it is built before the others and destroyed last, after the destructor
    // body has ended the host that uses it.
    testing_support::TempDir own_temp_;
    pid_t pid_ = 0;
    FILE* stdout_ = nullptr;
    std::string ready_;
    std::uint16_t port_ = 0;
};

// The endpoint's request for `body` with the Host it accepts.
std::string mcp_post(std::uint16_t port, const std::string& body) {
    // The Host header names the loopback address and the same port the request is sent to;
    // Content-Length counts body bytes.
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// send can write fewer bytes than asked, so the rest is resent; MSG_NOSIGNAL turns a peer that has
// closed into an exception rather than a SIGPIPE that would kill the test.
void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Sends the bytes and reads until the server closes; "<no connection>" when connecting fails.
std::string exchange(int family, const sockaddr* address, socklen_t length, std::string_view bytes) {
    // The marker string on failure begins with no HTTP status line, so callers' starts_with checks
    // fail on it.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, address, length) != 0) {
        if (fd >= 0) ::close(fd);
        return "<no connection>";
    }
    // The 20 s receive timeout stops a server that never closes from hanging the loop below.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    send_all(fd, bytes);
    std::string answer;
    char buffer[8192];
    // Reading stops at 0 (the server closed) or at any negative result, and what was read so far
    // is returned.
    for (ssize_t n; (n = testing_support::timed_receive(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

// Goes through open, paging, export, a refused command and quit, in the order the page uses them.
TEST(TestHost, OpenRunPageExportAndQuitOverHttp) {
    testing_support::TempDir dir;
    TestHost host(dir / "app", dir / "host.log");
    EXPECT_TRUE(host.ready().starts_with("READY http://127.0.0.1:")) << host.ready();
    EXPECT_NE(host.ready().find(" mcp="), std::string::npos);

    // The answer is queued before sql_open, whose create path shows a save dialog; GET /dialogs
    // then lists what each dialog asked for.
    host.post("/dialog", {{"answer", (dir / "work.sqlite").string()}});
    auto db = host.value("sql_open", {{"create", true}});
    ASSERT_EQ(db["kind"], "sqlite");
    auto dialogs = json::parse(http(host.port(), "GET", "/dialogs").body);
    EXPECT_EQ(dialogs, json::parse(R"([{"kind":"save","title":"Create SQLite database",
        "defaultName":"Untitled.sqlite","filterName":"SQLite database","extensions":["sqlite","db","sqlite3"]}])"));

    // The recursive CTE inserts the numbers 1 to 250 into table n.
    host.value("sql_execute", {{"id", db["id"]},
                               {"sql", "CREATE TABLE n(i); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                       "FROM c WHERE i < 250) INSERT INTO n SELECT i FROM c;"},
                               {"offset", 0}});
    // Offset 0 gives the first 200 rows and marks the set truncated; offset 200 gives the
    // remaining 250 − 200 = 50, starting at the value 201, sent as a string.
    auto first = host.value("sql_execute", {{"id", db["id"]}, {"sql", "SELECT i FROM n ORDER BY i"}, {"offset", 0}});
    EXPECT_EQ(first["sets"][0]["rows"].size(), 200u);
    EXPECT_EQ(first["sets"][0]["truncated"], true);
    auto page = host.value("sql_execute", {{"id", db["id"]}, {"sql", "SELECT i FROM n ORDER BY i"}, {"offset", 200}});
    ASSERT_EQ(page["sets"][0]["rows"].size(), 50u);
    EXPECT_EQ(page["sets"][0]["rows"][0][0]["value"], "201");

    host.post("/dialog", {{"answer", "file://" + (dir / "all.json").string()}});
    EXPECT_EQ(host.value("sql_export", {{"id", db["id"]}, {"sql", "SELECT i FROM n"}, {"format", "json"}}), 250);
    EXPECT_TRUE(testing_support::read_file(dir / "all.json").starts_with(R"([{"i":1},{"i":2})"));

    // A negative offset is refused inside the envelope, with an error string, while HTTP still
    // answers 200.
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
            // If the connection breaks before the answer, the exception text becomes the answer,
            // so the final assertion shows it.
            answer = http(host.port(), "POST", "/invoke", R"({"cmd":"sql_quit"})").body;
        } catch (const std::exception& e) {
            answer = e.what();
        }
        // stop is set only after the exit, so the other requests keep arriving for the whole
        // shutdown.
        EXPECT_EQ(host.wait_exit(), 0);
        stop = true;
        for (auto& t : others) t.join();
        // ASSERT ends the test at the first bad round, and the message names that round.
        ASSERT_EQ(answer, R"({"ok":true,"value":null})") << "round " << round;
    }
}

// The `ssh` processes whose command line holds `marker`, with their arguments.
std::vector<std::pair<pid_t, std::vector<std::string>>> ssh_processes(const std::string& marker) {
    // Each numeric entry in /proc is a process; its cmdline holds the arguments separated by NUL
    // bytes.
    std::vector<std::pair<pid_t, std::vector<std::string>>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = testing_support::proc_text(entry.path() / "cmdline");
        // Only command lines whose first argument starts with "ssh" count, so a full path to ssh
        // would not match.
        if (cmdline.find(marker) == std::string::npos || !cmdline.starts_with("ssh")) continue;
        std::vector<std::string> args;
        // "ssh\0-L\0a:b\0" splits into "ssh", "-L", "a:b": after the last NUL, at equals the size
        // and the loop ends with no empty trailing argument; a missing final NUL gives npos, which
        // takes the rest.
        for (std::size_t at = 0; at < cmdline.size();) {
            auto end = cmdline.find('\0', at);
            args.push_back(cmdline.substr(at, end - at));
            at = end == std::string::npos ? cmdline.size() : end + 1;
        }
        found.emplace_back(std::stoi(name), std::move(args));
    }
    return found;
}

// A MySQL profile through the test sshd. Its known_hosts copy, of the caller's own, marks its
// `ssh` among those of parallel tests.
json tunnel_profile(const std::filesystem::path& known_hosts) {
    const auto& s = testing_support::Servers::get();
    // copy_file fails when the target exists, so each known_hosts path can serve one profile only.
    std::filesystem::copy_file(s["SSH_KNOWN_HOSTS"], known_hosts);
    return {{"name", "tunnel"}, {"kind", "mysql"}, {"host", "127.0.0.1"}, {"port", s.port("MY_PORT")},
            {"username", s["MY_USER"]}, {"database", s["MY_DATABASE"]}, {"tls", "disabled"},
            {"ssh", {{"host", "127.0.0.1"}, {"port", s.port("SSH_PORT")}, {"username", s["SSH_USER"]},
                     {"identityFile", s["SSH_KEY"]}, {"knownHostsFile", known_hosts.string()}}}};
}

// The socket folder of the one `ssh` marked by `known_hosts`.
std::filesystem::path tunnel_folder(const std::filesystem::path& known_hosts) {
    // An empty path stands for not exactly one matching ssh, or one without -L.
    auto children = ssh_processes(known_hosts.string());
    if (children.size() != 1) return {};
    const auto& args = children[0].second;
    auto forward = std::find(args.begin(), args.end(), "-L");
    if (forward == args.end()) return {};
    // The text before the first colon of the forward argument is the local socket path, and its
    // parent is the folder: "/t/d/s:h:p" gives "/t/d".
    return std::filesystem::path(forward[1].substr(0, forward[1].find(':'))).parent_path();
}

// Whether the `ssh` marked by `known_hosts` has gone (a child of a process that was killed is
// reaped by init on its own schedule, which a busy machine stretches).
bool ssh_ends(const std::filesystem::path& known_hosts) {
    // Polls for up to 30 s until no ssh with the marker is listed.
    return testing_support::eventually([&] { return ssh_processes(known_hosts.string()).empty(); },
                                       std::chrono::seconds(30));
}

// Needs the test servers; the known_hosts copy in this test's folder tells its ssh apart from
// others.
TEST(TestHost, RemoteConnectRefusesRepeatedKeysAndQuitEndsTheTunnel) {
    const auto& s = testing_support::Servers::get();
    testing_support::TempDir dir;
    json profile = tunnel_profile(dir / "known_hosts");
    TestHost host(dir / "app", dir / "host.log");
    // The second "password" key is spliced into the dumped text, as json cannot hold two equal
    // keys; the host must refuse the body as a whole.
    std::string body = json{{"cmd", "sql_connect"}, {"args", {{"request", {{"profile", profile}, {"password", "x"}}}}}}.dump();
    body.insert(body.find(R"("password")"), R"("password":")" + s["MY_PASSWORD"] + R"(",)");
    auto repeated = http(host.port(), "POST", "/invoke", body);
    EXPECT_NE(repeated.status, 200);
    EXPECT_NE(repeated.body.find("duplicate field `password`"), std::string::npos) << repeated.body;

    // The real connect goes through the tunnel, and the path it reports ends with " (SSH)".
    auto info = host.value("sql_connect", {{"request", {{"profile", profile}, {"password", s["MY_PASSWORD"]}}}});
    EXPECT_EQ(info["kind"], "mysql");
    EXPECT_TRUE(info["path"].get<std::string>().ends_with(" (SSH)"));
    auto bootstrap = host.value("sql_bootstrap");
    EXPECT_EQ(bootstrap["profiles"].size(), 1u);
    auto children = ssh_processes((dir / "known_hosts").string());
    ASSERT_EQ(children.size(), 1u);
    std::filesystem::path folder = tunnel_folder(dir / "known_hosts");
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::exists(folder));
    // The password must not appear in any ssh argument, which any local user can read from /proc.
    for (const auto& a : children[0].second) EXPECT_EQ(a.find(s["MY_PASSWORD"]), std::string::npos);

    EXPECT_EQ(host.invoke("sql_quit"), json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(host.wait_exit(), 0);
    // Checked at once, with no wait: a quit stops the tunnel before the host exits.
    EXPECT_TRUE(ssh_processes((dir / "known_hosts").string()).empty());
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Neither the saved profiles nor the log may hold the password.
    std::string saved = testing_support::read_file(dir / "app" / "connections.json");
    EXPECT_EQ(saved.find(s["MY_PASSWORD"]), std::string::npos);
    EXPECT_EQ(testing_support::read_file(dir / "host.log").find(s["MY_PASSWORD"]), std::string::npos);
}

TEST(TestHost, EndingSignalsStopTunnelsAndAKilledRunsLeftoversGoAtTheNextStart) {
    const auto& s = testing_support::Servers::get();
    testing_support::TempDir dir;
    // The hosts here share one temp folder, so a later start sees and sweeps what an earlier run
    // left.
    const auto temp = dir / "tmp";  // shared by this test's hosts alone
    std::filesystem::create_directory(temp);
    auto connect = [&](TestHost& host, const std::filesystem::path& known_hosts) {
        auto info = host.value("sql_connect",
                               {{"request", {{"profile", tunnel_profile(known_hosts)}, {"password", s["MY_PASSWORD"]}}}});
        EXPECT_EQ(info["kind"], "mysql");
        return tunnel_folder(known_hosts);
    };
    // A session's end, a closed terminal, Ctrl+C: the same clean-up as quitting, then the host
    // ends by that very signal.
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // A marker per signal, as copy_file cannot reuse one, keeps each round's ssh apart.
        const auto marker = dir / ("known_hosts." + std::to_string(signal));
        TestHost host(dir / "app", dir / "host.log", temp);
        auto folder = connect(host, marker);
        ASSERT_EQ(folder.parent_path(), temp) << signal;
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << signal;
        // The host must clean up and then end by that same signal, which WIFSIGNALED and WTERMSIG
        // confirm.
        ASSERT_EQ(::kill(host.pid(), signal), 0);
        int status = host.wait_status();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " " << status;
        EXPECT_TRUE(ssh_processes(marker.string()).empty()) << signal;
        EXPECT_FALSE(std::filesystem::exists(folder)) << signal;
    }

    // A killed host runs no clean-up: its `ssh` dies with it all the same, and its folder goes
    // at the next start, with a roots file an older run left. A folder a live process holds stays.
    const auto killed_marker = dir / "known_hosts.killed";
    std::filesystem::path left;
    {
        TestHost host(dir / "app", dir / "host.log", temp);
        left = connect(host, killed_marker);
        ASSERT_TRUE(std::filesystem::is_directory(left));
        // SIGKILL gives the host no chance to clean up, so its folder stays until the next start.
        ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
        host.wait_status();
    }
    EXPECT_TRUE(ssh_ends(killed_marker));
    EXPECT_TRUE(std::filesystem::exists(left));
    // A stray roots file and a folder locked with flock stand for a past run's leftover and a live
    // holder; the next start must delete the first and keep the second.
    std::string roots = (temp / "qvsql-roots-XXXXXX").string();
    const int made = ::mkstemp(roots.data());
    ASSERT_GE(made, 0);
    ::close(made);
    std::string held = (temp / "qvsql-ssh-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(held.data()));
    const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    {
        // The constructor has returned only after READY was read, so the start-up sweep is checked
        // right after it.
        TestHost next(dir / "app", dir / "host.log", temp);
        EXPECT_FALSE(std::filesystem::exists(left));
        EXPECT_FALSE(std::filesystem::exists(roots));
        EXPECT_TRUE(std::filesystem::exists(held));
    }
    ::close(lock);
    std::filesystem::remove(held);
}

// Needs the PostgreSQL test server, with no tunnel.
TEST(TestHost, RemoteSchemaAndExportThroughTheCommands) {
    const auto& s = testing_support::Servers::get();
    testing_support::TempDir dir;
    TestHost host(dir / "app", dir / "host.log");
    json profile{{"name", "pg"},          {"kind", "postgres"},   {"host", "127.0.0.1"}, {"port", s.port("PG_PORT")},
                 {"username", s["PG_USER"]}, {"database", "postgres"}, {"tls", "disabled"}};
    auto info = host.value("sql_connect", {{"request", {{"profile", profile}, {"password", s["PG_PASSWORD"]}}}});
    const std::string id = info["id"];

    auto schema = host.value("sql_schema", {{"id", id}});
    ASSERT_TRUE(schema.is_array());
    // Every schema entry must carry a namespace field.
    for (const auto& object : schema) EXPECT_TRUE(object.contains("namespace")) << object.dump();

    host.post("/dialog", {{"answer", (dir / "rows.csv").string()}});
    // generate_series(1, 3) gives three rows, so the export reports 3 and the file holds the
    // header n and then 1, 2 and 3.
    EXPECT_EQ(host.value("sql_export", {{"id", id}, {"sql", "SELECT g AS n FROM generate_series(1, 3) g"}, {"format", "csv"}}),
              3);
    EXPECT_EQ(testing_support::read_file(dir / "rows.csv"), "n\n1\n2\n3\n");

    // The destination guard refuses before any query runs: nothing is written.
    host.post("/dialog", {{"answer", (dir / "rows.txt").string()}});
    // The dialog answer ends in .txt while the format is csv, so the export is refused with the
    // message shown.
    auto refused = host.invoke("sql_export", {{"id", id}, {"sql", "SELECT 1"}, {"format", "csv"}});
    EXPECT_EQ(refused, json::parse(R"({"ok":false,"error":"Choose a filename ending in csv."})"));
    std::vector<std::string> files;
    // Only app, host.log and rows.csv may exist, which proves rows.txt was never created.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"app", "host.log", "rows.csv"}));
}

// An answer is valid UTF-8 whatever bytes the message it carries quotes: PostgreSQL's parser
// quotes the junk after a number byte by byte, cutting the character that follows it in half.
TEST(TestHost, AnswersStayValidUtf8WhateverErrorsQuote) {
    const auto& s = testing_support::Servers::get();
    testing_support::TempDir dir;
    TestHost host(dir / "app", dir / "host.log");
    json profile{{"name", "pg"},          {"kind", "postgres"},   {"host", "127.0.0.1"}, {"port", s.port("PG_PORT")},
                 {"username", s["PG_USER"]}, {"database", "postgres"}, {"tls", "disabled"}};
    const std::string id =
        host.value("sql_connect", {{"request", {{"profile", profile}, {"password", s["PG_PASSWORD"]}}}})["id"];
    // Each SQL text puts a multi-byte character right after a number, for the command named beside
    // it.
    const std::pair<const char*, const char*> cases[] = {
        {"sql_execute", "SELECT 1\xC3\xA9"},
        {"sql_readonly", "SELECT 0.5\xE2\x82\xAC"},
    };
    for (const auto& [cmd, sql] : cases) {
        SCOPED_TRACE(sql);
        auto answer = http(host.port(), "POST", "/invoke",
                           json{{"cmd", cmd}, {"args", {{"id", id}, {"sql", sql}, {"offset", 0}}}}.dump());
        EXPECT_TRUE(common::validate_utf8(answer.body)) << answer.body;
        // With exceptions off, invalid JSON yields a discarded value instead of a throw, so the
        // assertion can show the body.
        auto envelope = json::parse(answer.body, nullptr, false);
        ASSERT_FALSE(envelope.is_discarded()) << answer.body;
        EXPECT_EQ(envelope["ok"], false);
        // The error must hold this three-byte sequence followed by a quote where the cut character
        // was.
        EXPECT_NE(envelope["error"].get<std::string>().find("\xEF\xBF\xBD\""), std::string::npos) << envelope["error"];
    }
}

TEST(TestHost, EventsMenuWindowDropAndStaticFiles) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "a.csv", "x,y\n1,2\n");
    TestHost host(dir / "app", dir / "host.log");
    // The stream opens before any post, so no event can come before it is listening.
    testing_support::EventStream events(host.port(), "/events");

    host.post("/menu", {{"id", "sql-open-sqlite"}});
    EXPECT_EQ(json::parse(*events.next()), json::parse(R"({"event":"sql://menu","payload":"sql-open-sqlite"})"));
    host.post("/window/close", json::object());
    EXPECT_EQ(json::parse(*events.next()), json::parse(R"({"event":"sql://quit-request","payload":null})"));
    // Without an approved quit, /window/exit only raises a quit request, like /window/close.
    host.post("/window/exit", json::object());  // held back: no approved quit yet
    EXPECT_EQ(json::parse(*events.next()), json::parse(R"({"event":"sql://quit-request","payload":null})"));
    host.post("/drag", {{"type", "enter"}});
    EXPECT_EQ(json::parse(*events.next()), json::parse(R"({"event":"qvsql://drag-drop","payload":{"type":"enter"}})"));
    // One path exists and one does not, giving one source and one error in the dropped payload.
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
    EXPECT_NE(index.get_header_value("Content-Type").find("text/html"), std::string::npos);

    // This profile is refused by the hostname check before any connection is tried.
    auto connect = host.invoke("sql_connect", {{"request", {{"profile", {{"name", "n"}, {"kind", "postgres"},
        {"host", "db_1"}, {"port", 5432}, {"username", "u"}, {"database", "d"}, {"tls", "verify"}}},
        {"password", "s3cret"}}}});
    EXPECT_EQ(connect["error"], "Enter a hostname or IP address, not a URL or connection string.");
    // The AI-app endpoint starts on the port the READY line named.
    const std::uint16_t mcp_port = host.mcp_port();
    // Enabling the endpoint reports a URL holding the port from the READY line; disabling it
    // reports running false.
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

// Pages keep their event streams open for as long as they live: many more of them than the
// machine has cores still leave room for requests, and each gets every event.
TEST(TestHost, ManyOpenEventStreamsNeitherHoldUpRequestsNorMissEvents) {
    testing_support::TempDir dir;
    TestHost host(dir / "app", dir / "host.log");
    std::vector<std::unique_ptr<testing_support::EventStream>> streams;
    // 4 × max(8, cores) streams: 64 on 16 cores, and 32 when hardware_concurrency reports 0 or
    // fewer than 8.
    for (unsigned i = 0; i < 4 * std::max(8u, std::thread::hardware_concurrency()); ++i)
        streams.push_back(std::make_unique<testing_support::EventStream>(host.port(), "/events"));
    host.post("/menu", {{"id", "sql-open-sqlite"}});
    // Every stream must deliver the single menu event.
    for (auto& stream : streams) {
        auto event = stream->next();
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(json::parse(*event), json::parse(R"({"event":"sql://menu","payload":"sql-open-sqlite"})"));
    }
}

// Checks that a body announced but never sent is not allocated in advance.
TEST(TestHost, AnnouncedBodiesThatNeverComeTakeNoMemory) {
    testing_support::TempDir dir;
    TestHost host(dir / "app", dir / "host.log");
    ASSERT_EQ(host.value("mcp_set_enabled", {{"enabled", true}})["running"], true);
    const std::uint16_t port = host.mcp_port();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto* any = reinterpret_cast<const sockaddr*>(&address);
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // A full ping first makes the endpoint do its first-use work, so the baseline below already
    // includes it.
    ASSERT_TRUE(exchange(AF_INET, any, sizeof address, mcp_post(port, ping)).starts_with("HTTP/1.1 200 OK"));
    const std::size_t before = status_kib(host.pid(), "VmRSS");

    // Each client announces the largest body the endpoint takes and sends one byte of it.
    std::vector<int> clients;
    // 100 clients each announce 8388608 bytes (8 MiB) and send one; allocating ahead would need
    // about 800 MiB.
    for (int i = 0; i < 100; ++i) {
        clients.push_back(testing_support::connect_loopback(port));
        send_all(clients.back(), "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                     "\r\nContent-Type: application/json\r\nContent-Length: 8388608\r\n\r\n{");
    }
    // Once the server has read every byte sent, each connection thread waits for the rest; past
    // the endpoint's cap the clients are turned away.
    const std::size_t served = std::min(clients.size(), app::AppConfig{}.mcp_max_connections);
    EXPECT_TRUE(eventually([&] { return drained_connections(port) >= served; }, std::chrono::seconds(30)))
        << drained_connections(port) << " of " << served;
    // Measured once the host has done all it will with them: every thread of it waits.
    EXPECT_TRUE(eventually([&] { return all_threads_sleep(host.pid()); }));
    const std::size_t after = status_kib(host.pid(), "VmRSS");
    // Resident memory may grow by less than 16 × 1024 KiB, that is 16 MiB, far below what the
    // announced bodies would take.
    EXPECT_LT(after, before + 16 * 1024) << "resident KiB before " << before << ", after " << after;
    for (int fd : clients) ::close(fd);
}

TEST(TestHost, DualStackClientsAreCheckedByTheirOwner) {
    testing_support::TempDir dir;
    TestHost host(dir / "app", dir / "host.log");
    ASSERT_EQ(host.value("mcp_set_enabled", {{"enabled", true}})["running"], true);
    const std::uint16_t port = host.mcp_port();
    // Probes for IPv6 sockets before anything depends on them; without them the test is skipped.
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) GTEST_SKIP() << "no IPv6 on this machine";
    ::close(probe);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    // An IPv4-mapped IPv6 address reaches the loopback port through a dual-stack socket.
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr), 1);
    const auto* any = reinterpret_cast<const sockaddr*>(&address);
    const std::string request = mcp_post(port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");

    const std::string answer = exchange(AF_INET6, any, sizeof address, request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    // The ping answer is the JSON-RPC result with an empty object.
    EXPECT_TRUE(answer.ends_with(R"({"id":1,"jsonrpc":"2.0","result":{}})")) << answer;

    // The refusal can be checked only where the test may run code as another user.
    if (!testing_support::can_act_as_other_user()) return;
    const auto refused =
        testing_support::as_other_user([&] { return exchange(AF_INET6, any, sizeof address, request); });
    ASSERT_TRUE(refused.has_value());
    // The same request from another user's socket gets 403, so the peer's owner is checked on the
    // mapped address too.
    EXPECT_TRUE(refused->starts_with("HTTP/1.1 403 Forbidden\r\n")) << *refused;
}

TEST(TestHost, LinksSignInAndUpdatesStayOnLoopback) {
    testing_support::TempDir dir;
    TestHost host(dir / "app", dir / "host.log");
    // Web and mail links are opened; any other scheme is refused with the message shown.
    EXPECT_EQ(host.value("open_external", {{"url", "mailto:help@quorvane.com"}}), nullptr);
    EXPECT_EQ(host.invoke("open_external", {{"url", "file:///etc/passwd"}})["error"],
              "Only web and mail links can be opened.");
    EXPECT_EQ(host.value("auth_start"), nullptr);
    EXPECT_EQ(host.value("auth_cancel"), nullptr);

    // /opened lists only what was opened: the mail link and the sign-in URL from auth_start, not
    // the refused file link.
    auto opened = json::parse(http(host.port(), "GET", "/opened").body);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "mailto:help@quorvane.com");
    // Without a services file the sign-in site and the update server are a loopback port where
    // nothing listens (and the updater, which speaks only https, never even dials it).
    EXPECT_TRUE(opened[1].get<std::string>().starts_with("http://127.0.0.1:1/desktop/sign-in/?port=")) << opened[1];
    // Both update commands fail with errors, as no update server is reachable and no update is
    // ready.
    auto check = host.invoke("update_check");
    EXPECT_TRUE(check["error"].get<std::string>().starts_with("Could not check for updates: ")) << check;
    EXPECT_EQ(host.invoke("update_install")["error"], "No update is ready to install.");
}

}  // namespace
