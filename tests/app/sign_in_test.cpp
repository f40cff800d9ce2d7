/*
 * Tests the browser sign-in flow started by app::auth_start. It opens a URL carrying a loopback
 * port, a state and a code challenge, then serves one HTTP callback on that port and reports it to
 * the starting window as an event. The SignIn fixture shares a HeadlessShell with each attempt;
 * the shell records opened URLs, emitted events and focus. The fixture also shares an attempt
 * counter: a new start moves it on, and bumping it ends the running attempt. Helpers speak raw
 * HTTP over loopback sockets and compare the replies with the two pages built by response(). Every
 * port an attempt opened is kept so that TearDown can check its listener closes.
 */
#include "app/sign_in.hpp"

#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "app/desktop_features.hpp"
#include "common/socket.hpp"
#include "common/url.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/eventually.hpp"
#include "support/failure.hpp"
#include "support/connect_loopback.hpp"
#include "support/other_user.hpp"
#include "support/tcp_table.hpp"
#include "support/timed_receive.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::connect_loopback;
using testing_support::eventually;

constexpr const char* kPageStart =
    "<!doctype html><meta charset=utf-8><title>Quorvane</title><body style=\"font:16px system-ui;display:grid;"
    "place-items:center;height:90vh;background:#0f172a;color:#e2e8f0\"><p>";
constexpr const char* kPageEnd = "</p><script>setTimeout(()=>window.close(),500)</script>";

// Builds the exact bytes the listener must send: a status line, headers whose Content-Length
// counts the page in bytes, and a page that closes itself after half a second.
std::string response(const std::string& status, const std::string& message) {
    std::string page = kPageStart + message + kPageEnd;
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}

// These are the only two answers a listener gives in these tests, and every check compares whole
// responses byte for byte.
const std::string kSignedIn =
    response("200 OK", "You're signed in to Quorvane SQL. You can close this tab and return to the app.");
const std::string kNotValid =
    response("400 Bad Request", "This sign-in link is not valid. Start sign-in again from Quorvane SQL.");

// True when every character is a letter, a digit, '-' or '_'. An empty string also passes.
bool url_safe(const std::string& text) {
    return std::ranges::all_of(text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

// Sends `bytes`, then reads everything the listener answers until it closes, or until a read
// has waited `limit`.
std::string round_trip(std::uint16_t port, const std::string& bytes,
                       std::chrono::seconds limit = std::chrono::seconds(0)) {
    int fd = connect_loopback(port);
    // A zero limit sets SO_RCVTIMEO to zero, which for the socket means no receive timeout, so the
    // read waits until the listener closes.
    const timeval wait{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // Reads until the peer closes (0) or a read fails or times out (negative). The answer is
    // therefore everything sent before the hang-up.
    for (ssize_t n; (n = testing_support::timed_receive(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(fd);
    return answer;
}

// connect_loopback throws when nothing listens, so a throw means the port is closed. A successful
// connect is closed at once and counts as still open.
bool refuses(std::uint16_t port) {
    try {
        ::close(connect_loopback(port));
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

struct Started {
    std::uint16_t port = 0;
    std::string state;
    std::string challenge;
    std::string origin;
};

struct SignIn : ::testing::Test {
    std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
    // After one start the counter reads 1, after two it reads 2. An attempt ends once the value
    // moves past its own, which is why TearDown and the cancel test just add one.
    std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    // A 10 ms poll and a 400 ms request-line bound keep the timeout tests short. Tests may change
    // these settings before calling start.
    app::SignInSettings settings = [] {
        app::AppConfig config;
        config.sign_in_origin = "https://sign-in.test";
        config.sign_in_poll = 10ms;
        config.sign_in_request_line_timeout = 400ms;
        return app::sign_in_settings(config);
    }();
    std::vector<std::uint16_t> ports;

    void TearDown() override {
        counter->fetch_add(1);
        // Every attempt's thread ends within a turn and closes its port.
        for (auto port : ports) EXPECT_TRUE(eventually([&] { return refuses(port); })) << port;
    }

    Started start(std::string_view window = "main") {
        auto started = app::auth_start(shell, counter, window, settings);
        EXPECT_TRUE(started) << testing_support::failure(started);
        return last_address();
    }

    // Parses the most recently opened URL. The origin is everything before '?', and port, state
    // and challenge come from the form-decoded query; other keys are ignored. The port is also
    // recorded for TearDown.
    Started last_address() {
        Started s;
        std::string url = shell->opened_urls().back();
        auto question = url.find('?');
        s.origin = url.substr(0, question);
        for (auto& [key, value] : common::form_decode(url.substr(question + 1))) {
            if (key == "port") s.port = static_cast<std::uint16_t>(std::stoi(value));
            if (key == "state") s.state = value;
            if (key == "challenge") s.challenge = value;
        }
        ports.push_back(s.port);
        return s;
    }

    std::vector<platform::HeadlessShell::Emitted> auth_events() {
        std::vector<platform::HeadlessShell::Emitted> out;
        for (auto& e : shell->emitted())
            if (e.event.starts_with("auth://")) out.push_back(e);
        return out;
    }

    // A minimal GET with a Host header and the blank line that ends the request head.
    static std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }
};

TEST_F(SignIn, TokensUseTheUrlSafeAlphabetAndTheChallengeFollowsRfc7636) {
    for (int i = 0; i < 20; ++i) {
        // The expected lengths match six bits per character: 32 bytes are 256 bits and need 43
        // characters, while 16 bytes need 22.
        auto verifier = app::random_token(32);
        auto state = app::random_token(16);
        ASSERT_TRUE(verifier && state);
        EXPECT_EQ(verifier->size(), 43u);
        EXPECT_EQ(state->size(), 22u);
        EXPECT_TRUE(url_safe(*verifier) && url_safe(*state)) << *verifier << " " << *state;
    }
    // A fixed verifier and its expected challenge pin the derivation to one known pair.
    EXPECT_EQ(app::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST_F(SignIn, AValidCallbackAnswersThePageAndHandsTheVerifierToTheStartingWindowOnly) {
    // Starting from a second window lets the test show that the event and the focus go to the
    // starting window rather than to main.
    shell->set_window("second", "Other");
    auto s = start("second");
    EXPECT_EQ(counter->load(), 1u);
    EXPECT_EQ(s.origin, "https://sign-in.test/desktop/sign-in/");
    EXPECT_EQ(shell->opened_urls().back(), "https://sign-in.test/desktop/sign-in/?port=" + std::to_string(s.port) +
                                               "&state=" + s.state + "&challenge=" + s.challenge);
    EXPECT_EQ(s.state.size(), 22u);
    EXPECT_EQ(s.challenge.size(), 43u);

    // In the code, %20 and '+' both decode to a space, giving "abc d e" in the payload.
    EXPECT_EQ(round_trip(s.port, get("/callback?code=abc%20d+e&state=" + s.state)), kSignedIn);
    ASSERT_TRUE(eventually([&] { return !auth_events().empty(); }));
    auto events = auth_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "second");
    EXPECT_EQ(events[0].event, "auth://callback");
    auto payload = nlohmann::json::parse(events[0].payload);
    // Comparing the raw text also checks field order: the code comes before the verifier.
    EXPECT_EQ(events[0].payload.substr(0, 20), R"({"code":"abc d e","v)");
    // The verifier never appears in the URL. Hashing the delivered verifier must give the
    // challenge that was sent.
    EXPECT_EQ(app::code_challenge(payload["verifier"].get<std::string>()), s.challenge);
    EXPECT_EQ(shell->focused(), std::vector<std::string>{"second"});
    // One valid callback ends the attempt and closes its port.
    EXPECT_TRUE(eventually([&] { return refuses(s.port); }));
}

TEST_F(SignIn, InvalidRequestsAnswer400AndTheAttemptGoesOn) {
    auto s = start();
    // Each case breaks one rule. The faults are: the wrong method or a lower-case one, a trailing
    // slash or another path, an empty or missing code, a missing, wrong or extended state, a
    // malformed line, and a line longer than the read bound.
    const std::string cases[] = {
        "POST /callback?code=c&state=" + s.state + " HTTP/1.1\r\n\r\n",
        get("/callback/?code=c&state=" + s.state),
        get("/callback?code=&state=" + s.state),
        get("/callback?state=" + s.state),
        get("/callback?code=c&state=wrong"),
        get("/callback?code=c"),
        get("/other?code=c&state=" + s.state),
        get("/callback?code=c&state=" + s.state + "x"),
        get("/callback?code=c&state=" + s.state + "&state=wrong"),  // the last state counts
        "GET\r\n\r\n",
        "get /callback?code=c&state=" + s.state + " HTTP/1.1\r\n\r\n",
        "\r\n",
        // A request line that never ends within the bound.
        "GET /callback?code=c&state=" + s.state + "&pad=" + std::string(9000, 'p') + " HTTP/1.1\r\n\r\n",
    };
    // Each request uses its own connection, and the listener keeps accepting after answering 400.
    for (const auto& request : cases) EXPECT_EQ(round_trip(s.port, request), kNotValid) << request.substr(0, 80);
    // No rejected request reached the window.
    EXPECT_TRUE(auth_events().empty());

    // Several codes: the last one wins; "." segments resolve as in a URL.
    EXPECT_EQ(round_trip(s.port, get("/x/../callback?code=first&state=wrong&code=last&state=" + s.state)), kSignedIn);
    // Exactly one event arrives, because the accepted callback ends the attempt.
    ASSERT_TRUE(eventually([&] { return auth_events().size() == 1; }));
    EXPECT_EQ(nlohmann::json::parse(auth_events()[0].payload)["code"], "last");
}

TEST_F(SignIn, SilentAndTricklingClientsAreDroppedWithoutAnAnswer) {
    auto s = start();
    // A client that connects and sends nothing is closed once the 400 ms request-line bound
    // passes. Checking for 350 ms allows for timer slack.
    int silent = connect_loopback(s.port);
    char byte;
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);  // closed without a byte
    EXPECT_GE(std::chrono::steady_clock::now() - began, 350ms);
    ::close(silent);

    // One byte every 150 ms: each read alone would be in time, but the whole line is not, so
    // the listener hangs up long before the client would have finished.
    int trickle = connect_loopback(s.port);
    began = std::chrono::steady_clock::now();
    bool dropped = false;
    for (char c : "GET /callback?code=c&state=" + s.state) {
        // A failed send, or a zero from the non-blocking recv, means the listener hung up. A
        // negative recv with nothing to read means the connection is still open.
        if (::send(trickle, &c, 1, MSG_NOSIGNAL) != 1 || ::recv(trickle, &byte, 1, MSG_DONTWAIT) == 0) {
            dropped = true;
            break;
        }
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_TRUE(dropped);
    // At 150 ms a byte, the 49-character line (27 fixed characters plus a 22-character state)
    // would take over 7 s. Hanging up within 3 s shows the bound covers the whole line.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    ::close(trickle);

    // After dropping both clients, the same attempt still serves a proper callback.
    EXPECT_EQ(round_trip(s.port, get("/callback?code=c&state=" + s.state)), kSignedIn);
    EXPECT_TRUE(eventually([&] { return auth_events().size() == 1; }));
}

TEST_F(SignIn, IdleClientsNeitherDelayTheCallbackNorPileUp) {
    // Idle clients may wait far longer for their request line than the test takes; a callback
    // served only after them would come that late, and find them closed.
    settings.request_line_timeout = 60s;
    // The default connection cap. The second round opens 30 more idle clients than it allows.
    const std::size_t cap = app::AppConfig{}.sign_in_max_connections;
    std::size_t callbacks = 0;
    // Two rounds, each on a fresh attempt: 50 idle clients, then cap + 30.
    for (const std::size_t idle : {std::size_t{50}, cap + 30}) {
        auto s = start();
        std::vector<int> clients;
        for (std::size_t i = 0; i < idle; ++i) clients.push_back(connect_loopback(s.port));
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(round_trip(s.port, get("/callback?code=c&state=" + s.state)), kSignedIn) << idle;
        // Being served well within the 60 s idle bound shows the callback was not queued behind
        // the idle clients.
        EXPECT_LT(std::chrono::steady_clock::now() - began, settings.request_line_timeout) << idle;
        // The shell keeps every emitted event, so callbacks counts the events from earlier rounds.
        EXPECT_TRUE(eventually([&] { return auth_events().size() == callbacks + 1; })) << idle;
        ++callbacks;
        // Past the cap the oldest idle clients made room, closed without an answer; the rest
        // still wait.
        std::size_t dropped = 0;
        for (int fd : clients) {
            char byte;
            if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++dropped;
            ::close(fd);
        }
        // The callback's own connection is one more, so idle + 1 connections compete for the cap.
        // With cap + 30 idle clients, 31 are dropped. With 50, none are dropped whenever 51 fits
        // under the cap.
        EXPECT_EQ(dropped, idle + 1 > cap ? idle + 1 - cap : 0) << idle;
    }
}

TEST_F(SignIn, AnotherUsersCallbackIsClosedUnanswered) {
    // Skipped unless the process can act as another user.
    if (!testing_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
    auto s = start();
    // The brackets make an empty answer visible in a failure message. The other user's connection
    // receives no bytes at all.
    const auto answer = testing_support::as_other_user(
        [&] { return "[" + round_trip(s.port, get("/callback?code=theirs&state=" + s.state)) + "]"; });
    EXPECT_EQ(answer, "[]");
    // The other user's code was not taken: the same state still works for the owner.
    EXPECT_EQ(round_trip(s.port, get("/callback?code=ours&state=" + s.state)), kSignedIn);
    ASSERT_TRUE(eventually([&] { return auth_events().size() == 1; }));
    EXPECT_EQ(nlohmann::json::parse(auth_events()[0].payload)["code"], "ours");
}

TEST_F(SignIn, AnotherUsersFloodDoesNotHoldUpTheCallback) {
    if (!testing_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
    // Connections that open and close in a loop, until the attempt ends and its port refuses;
    // closed, they linger without an owner, which as root once passed for our own user.
    settings.request_line_timeout = 5s;
    auto s = start();
    // The flood runs in a child acting as the other user. It writes one line to out after 200
    // connections, so the callback is sent only once the flooding is under way.
    testing_support::OtherUserChild flood([port = s.port](int out) {
        for (int opened = 0; opened < 20'000; ++opened) {
            // A full accept queue drops connections; such a one is given up and the next tried.
            const auto connection = common::connect_loopback(port, 100ms);
            // The child stops when connects are refused; other failures, such as a timed-out
            // connect, are skipped.
            if (!connection && connection.error().find("(os error 111)") != std::string::npos) return;
            // The ready line is written once, at the 200th connection. A short write ends the
            // child with status 4.
            if (opened == 200 && ::write(out, "flooding\n", 9) != 9) ::_exit(4);
        }
    });
    ASSERT_TRUE(flood.read_until('\n'));
    // The callback is answered within its own request-line time, or the read gives up.
    EXPECT_EQ(round_trip(s.port, get("/callback?code=ours&state=" + s.state), 5s), kSignedIn);
    ASSERT_TRUE(eventually([&] { return auth_events().size() == 1; }));
    EXPECT_EQ(nlohmann::json::parse(auth_events()[0].payload)["code"], "ours");
    EXPECT_TRUE(flood.finished());
}

TEST_F(SignIn, ANewerStartOrACancelEndsTheAttemptSilently) {
    auto first = start();
    // The second start replaces the first: the counter reaches 2, and only the first port closes.
    auto second = start();
    EXPECT_NE(first.state, second.state);
    EXPECT_EQ(counter->load(), 2u);
    EXPECT_TRUE(eventually([&] { return refuses(first.port); }));
    EXPECT_FALSE(refuses(second.port));

    // A cancel while `serve` answers: the caller still gets its page, the window no event.
    int slow = connect_loopback(second.port);
    std::string head = "GET /callback?code=c&state=" + second.state;
    ::send(slow, head.data(), head.size(), MSG_NOSIGNAL);
    // Cancelled once the listener has taken the connection in and read its first bytes.
    ASSERT_TRUE(eventually([&] { return testing_support::peer_read_everything(slow); }));
    // Bumping the counter cancels the attempt mid-request, while the listener already holds this
    // connection.
    counter->fetch_add(1);
    std::string rest = " HTTP/1.1\r\n\r\n";
    ::send(slow, rest.data(), rest.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // A blocking read until close. The signed-in page still arrives although the attempt was
    // cancelled.
    for (ssize_t n; (n = ::recv(slow, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    ::close(slow);
    EXPECT_EQ(answer, kSignedIn);
    EXPECT_TRUE(eventually([&] { return refuses(second.port); }));
    EXPECT_TRUE(auth_events().empty());
    EXPECT_TRUE(shell->focused().empty());
}

TEST_F(SignIn, TheDeadlineSendsTheTimeOutToTheStartingWindow) {
    // With a 200 ms deadline, time runs out before any callback, so the only event is the time-out
    // error.
    settings.timeout = 200ms;
    auto s = start();
    ASSERT_TRUE(eventually([&] { return !auth_events().empty(); }));
    auto events = auth_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "auth://error");
    EXPECT_EQ(events[0].target, "main");
    // The payload is a JSON string, hence the quotes.
    EXPECT_EQ(events[0].payload, "\"Sign-in timed out. Try again.\"");
    EXPECT_TRUE(eventually([&] { return refuses(s.port); }));
}

TEST_F(SignIn, AnOpenerFailureIsAnsweredWhileTheListenerStillAccepts) {
    // Opening the URL fails: auth_start reports the shell's error, but the URL was still recorded
    // and the listener keeps serving.
    shell->fail_open_urls("No browser is set up.");
    auto started = app::auth_start(shell, counter, "main", settings);
    EXPECT_EQ(testing_support::failure(started), "No browser is set up.");
    auto s = last_address();
    EXPECT_EQ(round_trip(s.port, get("/callback?code=late&state=" + s.state)), kSignedIn);
    ASSERT_TRUE(eventually([&] { return auth_events().size() == 1; }));
    EXPECT_EQ(auth_events()[0].event, "auth://callback");
}

TEST_F(SignIn, TheCommandsStartAndCancelThroughTheDispatcher) {
    // This test runs the full path through the dispatcher. The app state owns its own attempt
    // counter, and the fixture adopts it so that TearDown and the checks below use the same one.
    app::BlockingPool pool;
    app::AppState state(*shell, pool);
    counter = state.auth_attempt;
    app::AppConfig config;
    config.sign_in_origin = "https://sign-in.test";
    app::plug_desktop(state, shell, config, app::AppContext{});
    auto call = [&](std::string_view name) {
        app::Answer answer;
        // call reads answer as soon as dispatch returns, so it relies on the callback having run
        // by then.
        app::dispatch(state, name, nlohmann::json::object(), "main", [&](app::Answer a) { answer = a; });
        return answer;
    };
    // Both commands answer JSON null on success.
    EXPECT_EQ(call("auth_start").value_or(""), "null");
    auto s = last_address();
    EXPECT_EQ(call("auth_cancel").value_or(""), "null");
    // auth_start and auth_cancel each bumped the counter once.
    EXPECT_EQ(counter->load(), 2u);
    EXPECT_TRUE(eventually([&] { return refuses(s.port); }));
    EXPECT_TRUE(auth_events().empty());
}

}  // namespace
