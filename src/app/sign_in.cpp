#include "app/sign_in.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/events.hpp"
#include "common/crypto.hpp"
#include "common/json_writer.hpp"
#include "common/os_error.hpp"
#include "common/peer.hpp"
#include "common/url.hpp"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

struct Attempt {
    std::shared_ptr<platform::Shell> shell;
    std::shared_ptr<std::atomic<std::uint64_t>> counter;
    std::uint64_t generation;
    common::Socket listener;
    std::string state;
    std::string verifier;
    std::string window;
    SignInSettings settings;

    bool alive() const { return counter->load(std::memory_order_acquire) == generation; }
};

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    while (true) {
        auto start = line.find_first_not_of(kBlank);
        if (start == std::string_view::npos) return out;
        line.remove_prefix(start);
        auto end = line.find_first_of(kBlank);
        out.push_back(line.substr(0, end));
        if (end == std::string_view::npos) return out;
        line.remove_prefix(end);
    }
}

// The path as a URL parser resolves it under "http://127.0.0.1": backslashes count as slashes
// and "." and ".." segments are removed.
std::string resolved_path(std::string_view raw) {
    std::string path(raw);
    std::ranges::replace(path, '\\', '/');
    std::vector<std::string> segments;
    std::size_t start = 1;
    bool trailing = false;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string lower = segment;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        trailing = true;
        if (lower == "." || lower == "%2e") {
        } else if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
            if (!segments.empty()) segments.pop_back();
        } else {
            segments.push_back(std::move(segment));
            trailing = false;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    if (trailing || out.empty()) out += "/";
    return out;
}

// The code of a valid callback for `state`; nothing for any other request line.
std::optional<std::string> callback_code(std::string_view line, std::string_view state) {
    auto parts = words(line);
    if (parts.size() < 2 || parts[0] != "GET") return std::nullopt;
    std::string_view target = parts[1];
    if (!target.starts_with('/')) return std::nullopt;
    target = target.substr(0, target.find('#'));
    auto question = target.find('?');
    if (resolved_path(target.substr(0, question)) != "/callback") return std::nullopt;
    std::optional<std::string> code, given_state;
    if (question != std::string_view::npos)
        for (auto& [key, value] : common::form_decode(target.substr(question + 1))) {
            if (key == "code") code = std::move(value);
            else if (key == "state") given_state = std::move(value);
        }
    if (!given_state || *given_state != state || !code || code->empty()) return std::nullopt;
    return code;
}

std::string reply(bool valid, std::string_view product) {
    std::string message = valid ? "You're signed in to " + std::string(product) +
                                      ". You can close this tab and return to the app."
                                : "This sign-in link is not valid. Start sign-in again from " +
                                      std::string(product) + ".";
    std::string page =
        "<!doctype html><meta charset=utf-8><title>Quorvane</title><body style=\"font:16px system-ui;display:grid;"
        "place-items:center;height:90vh;background:#0f172a;color:#e2e8f0\"><p>" +
        message + "</p><script>setTimeout(()=>window.close(),500)</script>";
    return std::string("HTTP/1.1 ") + (valid ? "200 OK" : "400 Bad Request") +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}

// A connection being served: its request line as read so far, then, once answered, the rest of
// what the client sends, dropped until it closes.
struct Visitor {
    common::Socket socket;
    Clock::time_point until;  // the line must be whole by then; once answered, the end of the drain
    std::string line;
    bool answered = false;
};

// Answers the request line read so far; the code when it was a valid callback. A line that
// never ended within the bound is answered like any other malformed request.
std::optional<std::string> answer(Visitor& visitor, std::string_view state, const SignInSettings& settings) {
    const bool whole = visitor.line.size() < settings.max_request_line || visitor.line.ends_with('\n');
    auto code = whole ? callback_code(visitor.line, state) : std::nullopt;
    common::send_last(visitor.socket.fd(), reply(code.has_value(), settings.product));
    visitor.answered = true;
    // An answered client may go on sending as long as the endpoint allows its clients.
    visitor.until = Clock::now() + common::kDrainLimit;
    return code;
}

// Reads what the client sent; true once the connection is done with.
bool read_from(Visitor& visitor, std::string_view state, const SignInSettings& settings,
               std::optional<std::string>& code) {
    char buffer[8192];
    const std::size_t room =
        visitor.answered ? sizeof buffer : std::min(sizeof buffer, settings.max_request_line - visitor.line.size());
    const ssize_t got = ::recv(visitor.socket.fd(), buffer, room, MSG_DONTWAIT);
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    if (visitor.answered) return got == 0;
    if (got == 0) {
        code = answer(visitor, state, settings);
        return false;
    }
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    const std::size_t feed = chunk.find('\n');
    visitor.line.append(chunk.substr(0, feed == std::string_view::npos ? chunk.size() : feed + 1));
    if (feed != std::string_view::npos || visitor.line.size() >= settings.max_request_line)
        code = answer(visitor, state, settings);
    return false;
}

// Takes in waiting connections until one of this user's is in (the browser is one of the user's
// programs), so that it is served before any more are accepted. Other users' connections are
// closed at once, and a turn accepts no more than the cap, so a flood of them cannot keep the
// callback waiting. Past the cap the oldest visitor makes room, so idle clients cannot keep the
// browser's callback out.
void take_in(const Attempt& attempt, std::deque<Visitor>& visitors) {
    for (std::size_t accepted = 0; accepted < attempt.settings.max_connections; ++accepted) {
        const int fd = ::accept4(attempt.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        common::Socket socket(fd);
        if (!common::peer_is_same_user(fd)) continue;
        if (visitors.size() >= attempt.settings.max_connections) visitors.pop_front();
        visitors.push_back({std::move(socket), Clock::now() + attempt.settings.request_line_timeout, {}, false});
        return;
    }
}

void deliver(const Attempt& attempt, const std::string& code) {
    attempt.shell->focus_window(attempt.window);
    std::string payload = "{";
    common::json::key(payload, "code");
    common::json::string(payload, code);
    payload += ",";
    common::json::key(payload, "verifier");
    common::json::string(payload, attempt.verifier);
    payload += "}";
    // The browser has already been told that the sign-in worked; without a window the code has
    // nowhere to go, so the user learns it from this line, and signs in again.
    if (auto error = attempt.shell->emit(attempt.window, "auth://callback", payload))
        report("Could not deliver the sign-in code", *error);
}

// One thread serves the listener and every connection together, so no client, however slow,
// holds up another. Once the attempt ends the port closes, and the connections already taken in
// are still answered within their own limits.
void await_callback(Attempt attempt) {
    const auto deadline = Clock::now() + attempt.settings.timeout;
    std::deque<Visitor> visitors;
    while (attempt.listener || !visitors.empty()) {
        if (attempt.listener && !attempt.alive()) {
            attempt.listener = common::Socket();
        } else if (attempt.listener && Clock::now() > deadline) {
            attempt.listener = common::Socket();
            std::string payload;
            common::json::string(payload, kSignInTimedOut);
            if (auto error = attempt.shell->emit(attempt.window, "auth://error", payload))
                report("Could not report the sign-in time-out", *error);
        }
        std::vector<pollfd> waiting;
        auto wake = Clock::now() + attempt.settings.poll;
        for (const Visitor& visitor : visitors) {
            waiting.push_back({visitor.socket.fd(), POLLIN, 0});
            wake = std::min(wake, visitor.until);
        }
        if (attempt.listener) waiting.push_back({attempt.listener.fd(), POLLIN, 0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        if (::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<long long>(wait, 0) + 1)) < 0 &&
            errno != EINTR)
            std::this_thread::sleep_for(attempt.settings.poll);

        std::optional<std::string> code;
        const auto now = Clock::now();
        std::size_t at = 0;
        std::erase_if(visitors, [&](Visitor& visitor) {
            const bool ready = waiting[at++].revents != 0;
            if (ready && read_from(visitor, attempt.state, attempt.settings, code)) return true;
            return !ready && now >= visitor.until;
        });
        if (attempt.listener && waiting.back().revents != 0) take_in(attempt, visitors);
        if (code && attempt.listener && attempt.alive()) {
            attempt.listener = common::Socket();
            deliver(attempt, *code);
        }
    }
}

// The attempt's thread: nothing it throws may end the process.
void run_attempt(Attempt attempt) {
    try {
        await_callback(std::move(attempt));
    } catch (const std::exception& e) {
        report("Sign-in stopped", e.what());
    }
}

}  // namespace

SignInSettings sign_in_settings(const AppConfig& config) {
    return {config.sign_in_origin,
            config.product_name.empty() ? "Quorvane" : config.product_name,
            config.sign_in_timeout,
            config.sign_in_poll,
            config.sign_in_request_line_timeout,
            config.sign_in_max_request_line,
            config.sign_in_max_connections};
}

common::Result<std::string> random_token(std::size_t bytes) {
    auto random = common::random_bytes(bytes);
    if (!random) return common::fail(random.error());
    return common::base64url(*random);
}

std::string code_challenge(std::string_view verifier) { return common::base64url(common::sha256(verifier)); }

common::Status auth_start(std::shared_ptr<platform::Shell> shell,
                          std::shared_ptr<std::atomic<std::uint64_t>> attempt, std::string_view window,
                          const SignInSettings& settings) {
    std::string label(window);
    auto verifier = random_token(32);
    if (!verifier) return common::fail(verifier.error());
    auto state = random_token(16);
    if (!state) return common::fail(state.error());
    auto listener = common::listen_loopback(0);
    if (!listener) return common::fail(listener.error());
    if (auto nonblocking = common::set_nonblocking(listener->fd(), true); !nonblocking)
        return common::fail(nonblocking.error());
    auto port = common::local_port(listener->fd());
    if (port == 0) return common::fail(common::last_os_error());

    std::string address = settings.origin + "/desktop/sign-in/?port=" + std::to_string(port) + "&state=" + *state +
                          "&challenge=" + code_challenge(*verifier);
    std::uint64_t generation = attempt->fetch_add(1) + 1;
    try {
        std::thread(run_attempt, Attempt{shell, attempt, generation, std::move(*listener), *state,
                                            std::move(*verifier), label, settings})
            .detach();
    } catch (const std::system_error& e) {
        return common::fail("Could not start sign-in: " + common::os_error_text(e.code()));
    }
    return shell->open_url(address);
}

}  // namespace app
