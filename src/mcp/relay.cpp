#include "mcp/relay.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "common/json_read.hpp"
#include "common/peer.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/http.hpp"
#include "mcp/launch.hpp"
#include "common/socket.hpp"

namespace mcp {
namespace {

std::string request_bytes(std::string_view line, const app::AppConfig& config) {
    std::string out = "POST /mcp HTTP/1.1\r\nHost: " + config.mcp_host + ":" + std::to_string(config.mcp_port) +
                      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                      "Content-Length: " + std::to_string(line.size()) + "\r\nConnection: close\r\n\r\n";
    out.append(line);
    return out;
}

// One exchange with the endpoint: the whole response up to the server's close, or nothing
// after an I/O failure.
std::optional<std::string> attempt(std::string_view line, const app::AppConfig& config) {
    auto socket = common::connect_loopback(config.mcp_port, config.relay_connect_timeout);
    // Whatever listens on the port must be this user's, as the endpoint accepts only this
    // user's callers: another user's server would read the request and could answer anything.
    if (!socket || !common::listener_is_same_user(socket->fd())) return std::nullopt;
    common::set_read_timeout(socket->fd(), config.relay_read_timeout);
    if (!common::send_all(socket->fd(), request_bytes(line, config), config.relay_read_timeout)) return std::nullopt;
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

// Whether the head declares a JSON body ("Content-Type: application/json", parameters allowed).
bool declares_json(std::string_view head) {
    while (!head.empty()) {
        const std::size_t eol = head.find("\r\n");
        const std::string_view header = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos ||
            common::ascii_lower(std::string(common::trim(header.substr(0, colon)))) != "content-type")
            continue;
        return is_json_type(header.substr(colon + 1));
    }
    return false;
}

std::optional<std::string> answer_from(const std::string& raw, std::string_view line, const app::AppConfig& config) {
    const std::string text = common::lossy_utf8(raw);
    const std::size_t split = text.find("\r\n\r\n");
    const std::string_view head = std::string_view(text).substr(0, split);
    const std::string_view body = split == std::string::npos ? std::string_view() : std::string_view(text).substr(split + 4);
    const auto pieces = common::split_whitespace(head);
    const std::string_view code = pieces.size() > 1 ? pieces[1] : std::string_view();
    if (code == "202") return std::nullopt;
    // The endpoint's 400 carries JSON only for a parse error; its plain "Bad request" would
    // put a line that is not JSON into the client's stream.
    if (code == "200" || (code == "400" && declares_json(head))) return std::string(common::trim(body));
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

// Produces an answer on a thread of its own and writes it, so that neither a slow endpoint nor
// a stalled output holds up the reading of further lines.
void answer_detached(std::shared_ptr<Output> output, std::function<std::optional<std::string>()> produce) {
    auto run = [output = std::move(output), produce = std::move(produce)] {
        try {
            if (auto answer = produce()) write_line(*output, *answer);
        } catch (...) {
            // A line that failed this way gets no answer; the relay goes on with the others.
        }
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        run();
    }
}

// The endpoint would refuse a line longer than its body limit anyway, so the relay neither
// holds nor sends it. The line is never read whole, so its id is unknown and answered as null.
void refuse_overlong(const std::shared_ptr<Relay>& state, const std::shared_ptr<Output>& output) {
    const app::AppConfig& config = state->config;
    const std::string answer = compact(rpc_error(nullptr, -32000,
                                                 "The message is longer than " + std::to_string(config.mcp_max_body) +
                                                     " bytes, the most " + config.product_name + " accepts."));
    answer_detached(output, [answer] { return answer; });
}

// Takes up one input line, its line feed removed; false when input must end (it is not UTF-8).
bool take_line(std::string line, const std::shared_ptr<Relay>& state, const std::shared_ptr<Output>& output) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.size() > state->config.mcp_max_body) {
        refuse_overlong(state, output);
        return true;
    }
    if (!common::validate_utf8(line)) return false;
    if (common::trim(line).empty()) return true;
    answer_detached(output, [state, line = std::move(line)] { return relay(line, *state); });
    return true;
}

// Cuts standard input into lines, looking at every byte once. A line is kept only up to the
// body limit (plus the carriage return that may end it); past that its bytes are dropped as
// they arrive, up to its line feed.
class LineReader {
public:
    LineReader(std::shared_ptr<Relay> state, std::shared_ptr<Output> output)
        : state_(std::move(state)), output_(std::move(output)), keep_(state_->config.mcp_max_body + 1) {}

    // False when input must end.
    bool feed(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t lf = bytes.find('\n');
            const std::string_view part = bytes.substr(0, lf);
            if (!dropping_ && pending_.size() + part.size() > keep_) {
                dropping_ = true;
                std::string().swap(pending_);
                refuse_overlong(state_, output_);
            }
            if (!dropping_) pending_.append(part);
            if (lf == std::string_view::npos) return true;
            bytes.remove_prefix(lf + 1);
            if (std::exchange(dropping_, false)) continue;
            if (!take_line(std::exchange(pending_, std::string()), state_, output_)) return false;
        }
        return true;
    }

    // The end of input: a last line without its line feed is still taken up.
    void finish() {
        if (!dropping_ && !pending_.empty()) take_line(std::exchange(pending_, std::string()), state_, output_);
    }

private:
    std::shared_ptr<Relay> state_;
    std::shared_ptr<Output> output_;
    std::size_t keep_;
    std::string pending_;
    bool dropping_ = false;
};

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

    LineReader lines(state, output);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) lines.finish();
            break;
        }
        if (!lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    }
    // Answers are written whole under the output lock; holding it while the process ends keeps
    // a line in flight from being cut, unless that write is stuck and would keep the relay alive.
    (void)output->try_lock_for(kLastWriteGrace);
    ::_exit(0);
}

}  // namespace mcp
