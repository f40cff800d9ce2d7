// The relay's forwarding of one line, against the real endpoint and against servers that
// misbehave or are not there.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <fstream>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "mcp/relay.hpp"
#include "support/other_user.hpp"
#include "support/reserved_port.hpp"

using namespace mcp_test;
using namespace std::string_literals;

namespace {

// Answers every connection with fixed bytes, then closes.
class FixedServer {
public:
    // The listener is taken by value so a test can hand in a socket already bound to a chosen
    // port. By default it is an ephemeral loopback port. The thread serves connections one at a
    // time: it reads a request, records it, sends the fixed bytes, then finishes the socket.
    explicit FixedServer(std::string reply, common::Socket listener = *common::listen_loopback(0))
        : listener_(std::move(listener)), reply_(std::move(reply)) {
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_.fd(), nullptr, nullptr);
                // A failed accept, or any connection accepted after stop was set, ends the loop;
                // such a connection is closed unanswered.
                if (fd < 0 || stop_) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                common::Socket connection(fd);
                record(read_request(fd));
                common::send_all(fd, reply_, kWriteLimit);
                common::finish(std::move(connection));
            }
        });
    }
    // Accept blocks, so after setting stop the destructor connects once to wake it. The thread
    // then sees stop, exits, and join returns.
    ~FixedServer() {
        stop_ = true;
        (void)common::connect_loopback(port(), std::chrono::seconds(1));
        thread_.join();
    }
    std::uint16_t port() const { return common::local_port(listener_.fd()); }
    std::string last_request() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    // The head, then as many bytes as it announces.
    static std::string read_request(int fd) {
        // Reads until the header end is found and the body announced by "Content-Length: " (16
        // characters) has arrived. For example, with the blank line at offset 100 and a length of
        // 9, it needs 100 + 4 + 9 = 113 bytes. A length header after the head is ignored. End of
        // stream or an error returns what was read.
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const std::size_t head = bytes.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::size_t at = bytes.find("Content-Length: ");
                const std::size_t length = at < head ? std::stoul(bytes.substr(at + 16)) : 0;
                if (bytes.size() >= head + 4 + length) return bytes;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return bytes;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Guarded because last_request is called from the test thread while the server thread writes.
    void record(std::string request) {
        std::lock_guard lock(mutex_);
        last_ = std::move(request);
    }

    std::mutex mutex_;
    std::string last_;
    common::Socket listener_;
    std::string reply_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};


// The exact line the relay prints for unparseable input: id null, keys in sorted order.
const std::string kParseErrorLine = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

// The error a request with an id gets when the endpoint answers with a refusal. The code is the
// HTTP status, or empty when no status line could be read, which gives "(HTTP )".
std::string refused(int id, const std::string& code) {
    return R"({"error":{"code":-32000,"message":"Quorvane SQL refused the request (HTTP )" + code + R"()."},"id":)" +
           std::to_string(id) + R"(,"jsonrpc":"2.0"})";
}

struct Launches {
    std::atomic<int> count{0};
};

// Short deadlines keep unreachable cases fast: a 300 ms start deadline, 20 ms between retries and
// a 500 ms connect timeout. The launch hook is replaced only when a counter is given; it then
// counts calls and starts nothing.
std::unique_ptr<mcp::Relay> relay_to(std::uint16_t port, std::shared_ptr<Launches> launches = nullptr) {
    auto relay = std::make_unique<mcp::Relay>();
    relay->config.mcp_port = port;
    relay->config.relay_start_deadline = std::chrono::milliseconds(300);
    relay->config.relay_retry_pause = std::chrono::milliseconds(20);
    relay->config.relay_connect_timeout = std::chrono::milliseconds(500);
    if (launches) relay->launch = [launches] { ++launches->count; };
    return relay;
}

// `mcp::run_stdio` in a child process, its standard input and output on pipes.
class StdioRelay {
public:
    // Forks. The child makes the pipes its standard input and output, closes the four originals
    // and runs mcp::run_stdio. The parent keeps only the input's write end and the output's read
    // end. Closing the other ends is what lets close_input deliver end of input to the child.
    explicit StdioRelay(std::uint16_t port) {
        app::AppConfig config;
        config.mcp_port = port;
        int input[2], output[2];
        EXPECT_EQ(::pipe(input), 0);
        EXPECT_EQ(::pipe(output), 0);
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
            mcp::run_stdio(config);
        }
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    // Closes input first, then kills and reaps the child unless ended_with_status_0 already reaped
    // it and set child_ to 0.
    ~StdioRelay() {
        close_input();
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::close(output_);
    }

    int output() const { return output_; }

    // Loops because a pipe write may take fewer bytes than offered.
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(input_, bytes.data(), bytes.size());
            ASSERT_GT(n, 0);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // The next output line without its line feed; "<end>" when output ends first.
    std::string read_line() {
        // Bytes past the returned line stay in read_ for the next call.
        for (;;) {
            if (const std::size_t lf = read_.find('\n'); lf != std::string::npos) {
                std::string line = read_.substr(0, lf);
                read_.erase(0, lf + 1);
                return line;
            }
            char buffer[4096];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) return "<end>";
            read_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void close_input() {
        // Exchanging in -1 makes a second call, such as the one in the destructor, do nothing.
        if (input_ >= 0) ::close(std::exchange(input_, -1));
    }

    // Waits up to 30 s for the relay to end by itself.
    bool ended_with_status_0() {
        int status = 0;
        // 3000 polls 10 ms apart give the 30 s bound.
        for (int i = 0; i < 3000; ++i) {
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = 0;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t child_ = 0;
    int input_ = -1;
    int output_ = -1;
    std::string read_;
};

bool write_file(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.flush();
    // The stream state after the flush tells whether a write to the /proc file failed.
    return static_cast<bool>(file);
}

// Moves this (single-threaded, freshly forked) process into a network namespace of its own with
// its loopback up, where the local port range can be narrowed without touching the machine's.
bool own_network() {
    // The effective ids are captured before unshare, since inside the new user namespace they read
    // as unmapped. The caller is mapped to root there, which allows raising loopback and writing
    // the namespace's port range. setgroups must be denied before an unprivileged process may
    // write gid_map. Loopback starts down in a new network namespace, so it is set up with
    // SIOCSIFFLAGS.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq up{};
    std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
    up.ifr_flags = IFF_UP;
    const bool ok = fd >= 0 && ::ioctl(fd, SIOCSIFFLAGS, &up) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// Sets the ephemeral port range of this network namespace; equal bounds leave exactly one source
// port.
bool local_ports(std::uint16_t low, std::uint16_t high) {
    return write_file("/proc/sys/net/ipv4/ip_local_port_range", std::to_string(low) + " " + std::to_string(high));
}

// Whether a plain connect to `port` now comes back connected to itself. The socket is reset, so
// it leaves nothing behind that would keep a listener off the port.
bool meets_itself(std::uint16_t port) {
    // Linger with a zero timeout makes close send a reset rather than a normal close, so the
    // socket leaves no TIME_WAIT state on the port. A connect counts as meeting itself only when
    // it succeeds and its own local port equals the target port, which TCP permits as a
    // simultaneous open when nothing listens.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const bool met = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &len) == 0 && from.sin_port == to.sin_port;
    ::close(fd);
    return met;
}

}  // namespace

// Notifications and an empty batch produce no line. A batch answers only its member with an id,
// and non-ASCII ids pass through. A leading byte-order mark or an embedded NUL is a parse error. A
// body over 8388608 bytes draws a plain-text 400, which becomes a refused error for id 5.
TEST(Relay, ForwardsToTheEndpoint) {
    Endpoint endpoint;
    const auto relay = relay_to(endpoint.start());
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {kPing, kPong},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {R"([{"id":1,"method":"ping"},{"method":"ping"}])", R"([{"id":1,"jsonrpc":"2.0","result":{}}])"},
        {"[]", std::nullopt},
        {"{not json", kParseErrorLine},
        {R"({"id":"é","method":"ping"})", R"({"id":"é","jsonrpc":"2.0","result":{}})"},
        {"\xEF\xBB\xBF" + kPing, kParseErrorLine},
        {kPing + "\0{\"id\":2,\"method\":\"ping\"}"s, kParseErrorLine},
        // Over the body limit the endpoint answers a plain-text 400, which is no line for the client.
        {R"({"id":5,"method":"ping","pad":")" + std::string(8'388'608, 'x') + R"("})", refused(5, "400")},
    };
    for (const auto& [line, answer] : cases) EXPECT_EQ(mcp::relay(line, *relay), answer) << line;
}

// For each canned reply, a request with an id gets the refused error with whatever status could be
// read. A status line without CRLF still yields 400, while garbage or an empty reply yields none.
// Notifications, batches and unparseable lines get no line at all, whatever the server said.
TEST(Relay, RefusalsBecomeErrorsForRequestsOnly) {
    const std::vector<std::pair<std::string, std::string>> servers{
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nForbidden", "403"},
        {"HTTP/1.1 500 Oops\r\n\r\n", "500"},
        {"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nBad request", "400"},
        {"HTTP/1.1 400 Bad Request", "400"},
        {"garbage", ""},
        {"", ""},
    };
    for (const auto& [reply, code] : servers) {
        FixedServer server(reply);
        const auto relay = relay_to(server.port());
        EXPECT_EQ(mcp::relay(R"({"id":3,"method":"ping"})", *relay), refused(3, code)) << reply;
        EXPECT_EQ(mcp::relay(R"({"method":"ping"})", *relay), std::nullopt) << reply;
        EXPECT_EQ(mcp::relay(R"([{"id":3,"method":"ping"}])", *relay), std::nullopt) << reply;
        EXPECT_EQ(mcp::relay("not json", *relay), std::nullopt) << reply;
    }
}

// Checks the exact bytes: header order, Host with the port, and Content-Length counted in bytes,
// so the two-byte "é" counts twice.
TEST(Relay, SendsTheExactRequest) {
    FixedServer server("HTTP/1.1 202 Accepted\r\n\r\n");
    const std::string line = R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"é":1}})";
    EXPECT_EQ(mcp::relay(line, *relay_to(server.port())), std::nullopt);
    EXPECT_EQ(server.last_request(), "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + port_text(server.port()) +
                                         "\r\nContent-Type: application/json\r\nAccept: application/json, "
                                         "text/event-stream\r\nContent-Length: " +
                                         std::to_string(line.size()) + "\r\nConnection: close\r\n\r\n" + line);
}

// Whitespace around the body is trimmed at both ends, and an empty body gives an empty line rather
// than none. A 400 whose content type is JSON, matched regardless of case and with parameters,
// passes its body through instead of becoming a refused error.
TEST(Relay, AnswerBodyIsTrimmedAndMayBeEmpty) {
    FixedServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n \n{\"id\":1}\r\n ");
    EXPECT_EQ(mcp::relay(kPing, *relay_to(server.port())), R"({"id":1})");
    FixedServer empty("HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(mcp::relay(kPing, *relay_to(empty.port())), "");
    FixedServer parse_error("HTTP/1.1 400 Bad Request\r\nContent-Type: Application/JSON; charset=utf-8\r\n\r\n{\"e\":1} ");
    EXPECT_EQ(mcp::relay(kPing, *relay_to(parse_error.port())), R"({"e":1})");
}

// Nothing answers on the reserved port. Four concurrent requests and a notification together
// trigger exactly one launch. The requests get the unreachable error and the notification gets no
// line. A later request after giving up is refused without launching again.
TEST(Relay, UnreachableAppIsStartedOnceThenGivenUp) {
    auto launches = std::make_shared<Launches>();
    const auto reserved = testing_support::reserve_port();
    ASSERT_TRUE(reserved) << reserved.error();
    const auto relay = relay_to(common::local_port(reserved->fd()), launches);
    std::vector<std::future<std::optional<std::string>>> lines;
    for (int i = 0; i < 4; ++i)
        lines.push_back(std::async(std::launch::async, [&relay] { return mcp::relay(R"({"id":3,"method":"ping"})", *relay); }));
    auto notification = std::async(std::launch::async, [&relay] { return mcp::relay(R"({"method":"ping"})", *relay); });
    const std::string unreachable = R"({"error":{"code":-32000,"message":"Can't reach Quorvane SQL. Open the app and )"
                                    R"(turn on Connect AI Apps."},"id":3,"jsonrpc":"2.0"})";
    for (auto& line : lines) EXPECT_EQ(line.get(), unreachable);
    EXPECT_EQ(notification.get(), std::nullopt);
    EXPECT_EQ(launches->count.load(), 1);
    EXPECT_EQ(mcp::relay(R"({"id":3,"method":"ping"})", *relay), unreachable);
    EXPECT_EQ(launches->count.load(), 1);
}

// A listener on the port owned by another user must receive no bytes at all: the relay reports the
// app unreachable and tries one launch. The final "end" connection stops the other process, which
// then writes its byte total, expected to be "0".
TEST(Relay, AnotherUsersListenerOnThePortGetsNothing) {
    if (!testing_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
    // The other user's server counts what each connection sends, until one says "end".
    testing_support::OtherUserChild other([](int out) {
        auto listener = common::listen_loopback(0);
        if (!listener) ::_exit(4);
        const std::string port = std::to_string(common::local_port(listener->fd())) + "\n";
        if (::write(out, port.data(), port.size()) != static_cast<ssize_t>(port.size())) ::_exit(5);
        std::size_t received = 0;
        for (;;) {
            const common::Socket connection(::accept(listener->fd(), nullptr, nullptr));
            const std::string bytes = read_all(connection.fd());
            if (bytes == "end") break;
            received += bytes.size();
        }
        const std::string total = std::to_string(received);
        if (::write(out, total.data(), total.size()) != static_cast<ssize_t>(total.size())) ::_exit(6);
    });
    const auto port = other.read_until('\n');
    ASSERT_TRUE(port);
    auto launches = std::make_shared<Launches>();
    const auto relay = relay_to(static_cast<std::uint16_t>(std::stoi(*port)), launches);
    EXPECT_EQ(mcp::relay(R"({"id":3,"method":"tools/call","params":{"name":"run_sql_readonly"}})", *relay),
              R"({"error":{"code":-32000,"message":"Can't reach Quorvane SQL. Open the app and turn on Connect AI )"
              R"(Apps."},"id":3,"jsonrpc":"2.0"})");
    EXPECT_EQ(launches->count.load(), 1);
    auto end = common::connect_loopback(static_cast<std::uint16_t>(std::stoi(*port)), std::chrono::seconds(20));
    ASSERT_TRUE(end);
    common::send_all(end->fd(), "end", kWriteLimit);
    ::shutdown(end->fd(), SHUT_WR);
    EXPECT_EQ(other.read_until(), "0");
    EXPECT_TRUE(other.finished());
}

// The launch hook brings the endpoint up on the reserved port, and the relay's retries within the
// 30 s deadline reach it and get the pong.
TEST(Relay, KeepsTryingUntilTheEndpointComesUp) {
    Endpoint endpoint;
    const auto reserved = testing_support::reserve_port();
    ASSERT_TRUE(reserved) << reserved.error();
    endpoint.app.config.mcp_port = common::local_port(reserved->fd());
    auto relay = relay_to(endpoint.app.config.mcp_port);
    relay->config.relay_start_deadline = std::chrono::seconds(30);
    relay->launch = [&endpoint] { endpoint.start(); };
    EXPECT_EQ(mcp::relay(kPing, *relay), kPong);
}

// The 1 MiB id is echoed in the answer, so the answer outgrows the pipe and the relay blocks
// writing it. FIONREAD is polled, for up to 20 s, until the answer has begun to arrive. End of
// input must still make the relay exit with status 0.
TEST(Relay, EndOfInputEndsTheRelayWhileAnAnswerIsStuckInAFullPipe) {
    Endpoint endpoint;
    StdioRelay relay(endpoint.start());

    // The answer echoes an id far larger than the pipe holds, and nobody reads it.
    relay.write(R"({"id":")" + std::string(1 << 20, 'x') + R"(","method":"ping"})" "\n");
    int waiting = 0;
    for (int i = 0; i < 2000 && waiting == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::ioctl(relay.output(), FIONREAD, &waiting);
    }
    ASSERT_GT(waiting, 0) << "the answer never started";
    relay.close_input();
    EXPECT_TRUE(relay.ended_with_status_0()) << "the relay did not end with its input";
}

TEST(Relay, InputLinesAreCappedAtTheBodyLimit) {
    Endpoint endpoint;
    StdioRelay relay(endpoint.start());
    const auto padded = [](std::string message, std::size_t size) {
        // Spaces go in before the final brace, so the JSON stays valid and the line is exactly
        // size bytes long.
        message.insert(message.size() - 1, size - message.size(), ' ');
        return message;
    };
    // One byte over the limit, a line of exactly the limit ended by CRLF, then a short line:
    // only the first is refused, and the reading goes on after it.
    relay.write(padded(R"({"id":1,"method":"ping"})", 8'388'609) + "\n");
    relay.write(padded(R"({"id":2,"method":"ping"})", 8'388'608) + "\r\n");
    relay.write(R"({"id":3,"method":"ping"})" "\n");
    std::multiset<std::string> lines;
    for (int i = 0; i < 3; ++i) lines.insert(relay.read_line());
    EXPECT_EQ(lines, (std::multiset<std::string>{
                         R"({"error":{"code":-32000,"message":"The message is longer than 8388608 bytes, the most )"
                         R"(Quorvane SQL accepts."},"id":null,"jsonrpc":"2.0"})",
                         R"({"id":2,"jsonrpc":"2.0","result":{}})", R"({"id":3,"jsonrpc":"2.0","result":{}})"}));
    relay.close_input();
    EXPECT_TRUE(relay.ended_with_status_0());
}

// While the app is down, the only source port the relay can get is the endpoint's own, so every
// attempt meets itself. The relay must treat that as the app not being there yet and keep trying
// until the endpoint comes up, instead of waiting on its own request.
TEST(Relay, AConnectionToItselfIsRetried) {
    // The port is used only inside the child's private network namespace. The exit codes tell the
    // parent whether to skip, fail or pass.
    constexpr std::uint16_t kPort = 40111;
    enum Outcome { kAnswered = 0, kNoNamespace = 3, kNotForced = 4, kWrongAnswer = 5 };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        if (!own_network() || !local_ports(kPort, kPort)) ::_exit(kNoNamespace);
        if (!meets_itself(kPort)) ::_exit(kNotForced);
        auto relay = relay_to(kPort);
        relay->config.relay_start_deadline = std::chrono::seconds(10);
        std::unique_ptr<FixedServer> server;
        std::thread starting;
        // Launch starts a thread that waits 300 ms, then widens the port range so connects stop
        // meeting themselves. It then keeps trying to bind kPort, up to 100 times 20 ms apart, and
        // serves a fixed answer once it succeeds.
        relay->launch = [&] {
            starting = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                local_ports(41000, 42000);
                // A connection that met itself just before may still hold the port a moment.
                for (int i = 0; i < 100 && !server; ++i) {
                    if (auto listener = common::listen_loopback(kPort))
                        server = std::make_unique<FixedServer>("HTTP/1.1 200 OK\r\n\r\n{\"id\":1}",
                                                               std::move(*listener));
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        };
        // Only the FixedServer's body can produce this answer, so getting it proves the relay
        // retried past its self-connections.
        const auto answer = mcp::relay(kPing, *relay);
        starting.join();
        ::_exit(answer == R"({"id":1})" ? kAnswered : kWrongAnswer);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the relay hung on a connection to itself";
    // Exit code 3 means this machine allows no network namespace, so the test is skipped rather
    // than failed.
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_NE(WEXITSTATUS(status), kNotForced) << "the port range did not force a connection to itself";
    EXPECT_EQ(WEXITSTATUS(status), kAnswered);
}
