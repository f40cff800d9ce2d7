#include "common/unicode.hpp"
#include "mcp/relay.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "common/json_read.hpp"
#include "common/utf8.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/launch.hpp"
#include "mcp/socket.hpp"
#include "mcp/text.hpp"

namespace mcp {
namespace {

std::string request_bytes(std::string_view line, const app::AppConfig& config) {
    std::string out = "POST /mcp HTTP/1.1\r\nHost: " + config.mcp_host + ":" + decimal(config.mcp_port) +
                      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                      "Content-Length: " + decimal(line.size()) + "\r\nConnection: close\r\n\r\n";
    out.append(line);
    return out;
}

// One exchange with the endpoint: the whole response up to the server's close, or nothing
// after an I/O failure.
std::optional<std::string> attempt(std::string_view line, const app::AppConfig& config) {
    auto socket = connect_loopback(config.mcp_port, config.relay_connect_timeout);
    if (!socket) return std::nullopt;
    set_read_timeout(socket->fd(), config.relay_read_timeout);
    if (!send_all(socket->fd(), request_bytes(line, config))) return std::nullopt;
    std::string response;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(socket->fd(), buffer, sizeof buffer, 0);
        if (n == 0) return response;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        response.append(buffer, static_cast<std::size_t>(n));
    }
}

// The relay's own error, for a line that is a JSON object with an id.
std::optional<std::string> relay_error(std::string_view line, const std::string& message) {
    const auto parsed = common::parse_json(line);
    if (!parsed || !parsed->is_object() || !parsed->contains("id")) return std::nullopt;
    return compact(rpc_error((*parsed)["id"], -32000, message));
}

std::optional<std::string> answer_from(const std::string& raw, std::string_view line, const app::AppConfig& config) {
    const std::string text = common::lossy_utf8(raw);
    const std::size_t split = text.find("\r\n\r\n");
    const std::string_view head = std::string_view(text).substr(0, split);
    const std::string_view body = split == std::string::npos ? std::string_view() : std::string_view(text).substr(split + 4);
    const auto pieces = common::split_whitespace(head);
    const std::string_view code = pieces.size() > 1 ? pieces[1] : std::string_view();
    if (code == "202") return std::nullopt;
    if (code == "200" || code == "400") return std::string(common::trim(body));
    return relay_error(line, config.product_name + " refused the request (HTTP " + std::string(code) + ").");
}

// The start itself runs outside the lock: it may ask the session bus first, and the other
// lines need only learn that it was done.
void start_once(Relay& state) {
    {
        std::lock_guard lock(state.launched_mutex);
        if (state.launched) return;
        state.launched = true;
    }
    if (state.launch) state.launch();
}

using Output = std::timed_mutex;

// How long the end of input waits for an answer being written: enough for any write that is
// moving, short of one stuck on an output nobody reads.
constexpr auto kLastWriteGrace = std::chrono::seconds(1);

void write_line(Output& output, const std::string& answer) {
    std::lock_guard lock(output);
    const std::string line = answer + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void relay_line(std::shared_ptr<Relay> state, std::shared_ptr<Output> output, std::string line) {
    try {
        if (auto answer = relay(line, *state)) write_line(*output, *answer);
    } catch (...) {
        // A line that failed this way gets no answer; the relay goes on with the others.
    }
}

// Takes up one input line; false when input must end (it is not UTF-8).
bool take_line(std::string line, const std::shared_ptr<Relay>& state, const std::shared_ptr<Output>& output) {
    if (line.ends_with('\r')) line.pop_back();
    if (!common::validate_utf8(line)) return false;
    if (common::trim(line).empty()) return true;
    try {
        std::thread(relay_line, state, output, line).detach();
    } catch (const std::system_error&) {
        relay_line(state, output, std::move(line));
    }
    return true;
}

}  // namespace

std::optional<std::string> relay(std::string_view line, Relay& state) {
    const app::AppConfig& config = state.config;
    const auto deadline = std::chrono::steady_clock::now() + config.relay_start_deadline;
    for (;;) {
        if (const auto response = attempt(line, config)) return answer_from(*response, line, config);
        if (std::chrono::steady_clock::now() >= deadline)
            return relay_error(line, "Can't reach " + config.product_name + ". Open the app and turn on Connect AI Apps.");
        start_once(state);
        std::this_thread::sleep_for(config.relay_retry_pause);
    }
}

void run_stdio(const app::AppConfig& config) {
    ::signal(SIGPIPE, SIG_IGN);
    auto state = std::make_shared<Relay>();
    state->config = config;
    state->launch = [config] { launch_app(config); };
    auto output = std::make_shared<Output>();

    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0 && !pending.empty()) take_line(std::move(pending), state, output);
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        bool go_on = true;
        for (std::size_t lf; go_on && (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1)
            go_on = take_line(pending.substr(start, lf - start), state, output);
        if (!go_on) break;
        pending.erase(0, start);
    }
    // Answers are written whole under the output lock; holding it while the process ends keeps
    // a line in flight from being cut, unless that write is stuck and would keep the relay alive.
    (void)output->try_lock_for(kLastWriteGrace);
    ::_exit(0);
}

}  // namespace mcp
