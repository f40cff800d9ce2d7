#include "mcp/server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "common/json_read.hpp"
#include "common/json_writer.hpp"
#include "common/peer.hpp"
#include "common/utf8.hpp"
#include "mcp/batch.hpp"
#include "mcp/dispatcher.hpp"
#include "mcp/guard.hpp"
#include "mcp/http.hpp"
#include "common/socket.hpp"

namespace mcp {
namespace {

using nlohmann::json;

// Every answer is written within the time a request may take to arrive.
void send_text(int fd, std::string_view status, std::string_view body, const app::AppConfig& config) {
    (void)common::send_all(fd, response(status, "text/plain", body), config.mcp_request_timeout);
}

void send_fixed(int fd, std::string_view bytes, const app::AppConfig& config) {
    (void)common::send_all(fd, bytes, config.mcp_request_timeout);
}

ReadLimits read_limits(const app::AppConfig& config) {
    return {config.mcp_request_timeout, config.mcp_read_buffer, config.mcp_max_line, config.mcp_max_header_bytes,
            config.mcp_max_body};
}

// The refusal of a body whose parsed tree would pass the bounds, decided from a count of its
// values before any of it is built: parsed, a body of empty objects takes some hundred bytes
// for each of its few input bytes.
std::optional<std::string> refuse_unparsed(std::string_view body, const BatchLimits& limits, std::size_t max_values) {
    const auto count = common::count_json(body);
    if (count.elements && *count.elements > limits.max_items) return compact(batch_too_large(limits));
    if (count.values > max_values)
        return compact(rpc_error(nullptr, kInvalidRequest,
                                 "Request too large: at most " + std::to_string(max_values) + " JSON values."));
    return std::nullopt;
}

void answer(int fd, const Request& request, const App& app, McpServer& server) {
    const auto& config = app.config;
    const BatchLimits limits{config.mcp_max_batch_items, config.mcp_max_batch_reply};
    if (auto refused = refuse_unparsed(request.body, limits, config.mcp_max_json_values)) {
        respond(fd, "400 Bad Request", *refused, config.mcp_request_timeout);
        return;
    }
    const auto parsed = common::parse_json(request.body);
    if (!parsed) {
        respond(fd, "400 Bad Request", compact(rpc_error(nullptr, -32700, "Parse error")), config.mcp_request_timeout);
        return;
    }
    if (!parsed->is_array()) {
        const auto reply = handle(*parsed, app, server);
        if (reply) respond(fd, "200 OK", compact(*reply), config.mcp_request_timeout);
        else send_fixed(fd, kAccepted, config);
        return;
    }
    const auto batch =
        answer_batch(*parsed, limits, [&](const json& message) { return handle(message, app, server); });
    if (batch.refused) respond(fd, "400 Bad Request", batch.text, config.mcp_request_timeout);
    else if (batch.text.empty()) send_fixed(fd, kAccepted, config);
    else respond(fd, "200 OK", batch.text, config.mcp_request_timeout);
}

void connection(App app, std::shared_ptr<McpServer> server, common::Socket socket, std::uint16_t port) {
    try {
        serve(std::move(socket), app, *server, port);
    } catch (...) {
        // The connection is closed by unwinding; a failed request must not end the process.
    }
    server->connections.fetch_sub(1, std::memory_order_acq_rel);
}

// Answers at the door, without a thread and without waiting: the answer is short enough for any
// fresh socket's buffer. What the client already sent is taken in before the close, so that a
// request sent at once does not turn the close into a reset that could lose the answer.
void turn_away(common::Socket socket, std::string_view status, std::string_view body) {
    common::send_last(socket.fd(), response(status, "text/plain", body));
    char sink[8192];
    for (int reads = 0; reads < 16 && ::recv(socket.fd(), sink, sizeof sink, MSG_DONTWAIT) > 0; ++reads) {
    }
}

// Another user's client is turned away before it takes a slot or makes us read anything; past
// the cap a client is told to come back later, and those being served go on.
void admit(common::Socket accepted, const App& app, const std::shared_ptr<McpServer>& server, std::uint16_t port) {
    if (!common::peer_is_same_user(accepted.fd())) return turn_away(std::move(accepted), "403 Forbidden", "Forbidden");
    if (server->connections.fetch_add(1, std::memory_order_acq_rel) >= app.config.mcp_max_connections) {
        server->connections.fetch_sub(1, std::memory_order_acq_rel);
        return turn_away(std::move(accepted), "503 Service Unavailable", "Too many connections");
    }
    try {
        std::thread(connection, app, server, std::move(accepted), port).detach();
    } catch (...) {
        // No thread (or no memory) for this connection: it is closed unanswered, and the
        // endpoint keeps serving the next one.
        server->connections.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void accept_loop(App app, std::shared_ptr<McpServer> server, std::uint64_t generation, common::Socket listener,
                 std::uint16_t port) {
    const int poll_ms = static_cast<int>(app.config.mcp_accept_poll.count());
    while (server->generation.load(std::memory_order_acquire) == generation) {
        pollfd waiting{listener.fd(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, poll_ms);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        const int fd = ready > 0 ? ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::this_thread::sleep_for(app.config.mcp_accept_poll);
            continue;
        }
        admit(common::Socket(fd), app, server, port);
    }
}

}  // namespace

std::optional<std::uint64_t> McpServer::current_generation() {
    std::lock_guard lock(running_mutex);
    return running_generation;
}

void write_json(std::string& out, const McpStatus& status) {
    namespace j = common::json;
    out.push_back('{');
    j::key(out, "running");
    j::boolean(out, status.running);
    out.push_back(',');
    j::key(out, "url");
    j::string(out, status.url);
    out.push_back(',');
    j::key(out, "command");
    j::string(out, status.command);
    out.push_back('}');
}

McpStatus status(const App& app, std::uint16_t port, bool running) {
    const auto executable = app.host->executable_path();
    return McpStatus{running, "http://" + app.config.mcp_host + ":" + std::to_string(port) + "/mcp",
                     executable ? common::lossy_utf8(executable->native()) : std::string()};
}

McpStatus mcp_status(const App& app, McpServer& server) {
    std::lock_guard lock(server.running_mutex);
    const bool running = server.running_generation.has_value();
    return status(app, running ? server.port.load() : app.config.mcp_port, running);
}

common::Result<McpStatus> mcp_set_enabled(const App& app, const std::shared_ptr<McpServer>& server, bool enabled) {
    const app::AppConfig& config = app.config;
    std::lock_guard lock(server->running_mutex);
    if (!enabled) {
        if (server->running_generation) {
            server->running_generation.reset();
            server->generation.fetch_add(1, std::memory_order_acq_rel);
        }
        return status(app, config.mcp_port, false);
    }
    if (server->running_generation) return status(app, server->port.load(), true);

    const auto deadline = std::chrono::steady_clock::now() + config.mcp_bind_retry_window;
    auto listener = common::listen_loopback(config.mcp_port);
    while (!listener) {
        if (std::chrono::steady_clock::now() >= deadline)
            return common::fail("Port " + std::to_string(config.mcp_port) + " is in use (" + listener.error() +
                                "). Quit other copies of " + config.product_name + " and try again.");
        std::this_thread::sleep_for(config.mcp_bind_retry_interval);
        listener = common::listen_loopback(config.mcp_port);
    }
    if (auto nonblocking = common::set_nonblocking(listener->fd(), true); !nonblocking) return common::fail(nonblocking.error());

    const std::uint16_t port = common::local_port(listener->fd());
    const std::uint64_t generation = server->generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    try {
        std::thread(accept_loop, app, server, generation, std::move(*listener), port).detach();
    } catch (const std::system_error& error) {
        return common::fail("Could not start the AI-app endpoint: " + std::string(error.what()));
    }
    server->running_generation = generation;
    server->port.store(port);
    return status(app, port, true);
}

void serve(common::Socket socket, const App& app, McpServer& server, std::uint16_t port) {
    const int fd = socket.fd();
    const auto request = read_request(fd, read_limits(app.config));
    if (!request) {
        send_text(fd, "400 Bad Request", "Bad request", app.config);
    } else if (!passes_guard(*request, port)) {
        send_text(fd, "403 Forbidden", "Forbidden", app.config);
    } else if (request->path != "/mcp") {
        send_text(fd, "404 Not Found", "Not found", app.config);
    } else if (request->method != "POST") {
        send_fixed(fd, kMethodNotAllowed, app.config);
    } else {
        answer(fd, *request, app, server);
    }
    common::finish(std::move(socket));
}

}  // namespace mcp
