// qvsql-testhost: the real engine, remote workspace, dispatcher and embedded interface files
// behind the headless shell, served over loopback HTTP so the page and every command can be
// driven end to end without a display.
#include <charconv>
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>
#include <future>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/app_config.hpp"
#include "app/desktop_features.hpp"
#include "app/dispatch.hpp"
#include "app/dropped.hpp"
#include "app/events.hpp"
#include "app/mcp_features.hpp"
#include "app/shutdown.hpp"
#include "bridge_script.hpp"
#include "common/json_read.hpp"
#include "common/json_writer.hpp"
#include "common/paths.hpp"
#include "common/signal_end.hpp"
#include "common/window_label.hpp"
#include "config/assets.hpp"
#include "config/embedded_files.hpp"
#include "http_server.hpp"
#include "mcp/relay.hpp"
#include "common/socket.hpp"
#include "platform/headless/headless_shell.hpp"
#include "remote/leftovers.hpp"
#include "services.hpp"
#include "support/reserved_port.hpp"

namespace {

using nlohmann::json;
using testhost::Reply;
using testhost::Request;

constexpr const char* kJson = "application/json";

json redacted(json value) {
    if (value.is_object()) {
        for (auto& [key, item] : value.items()) item = key == "password" ? json("[redacted]") : redacted(item);
    } else if (value.is_array()) {
        for (auto& item : value) item = redacted(item);
    }
    return value;
}

std::string dialog_log(const std::vector<platform::DialogSpec>& dialogs) {
    json list = json::array();
    for (const auto& d : dialogs) {
        auto optional = [](const std::string& text) { return text.empty() ? json(nullptr) : json(text); };
        list.push_back({{"kind", d.kind == platform::DialogSpec::Kind::Open ? "open" : "save"},
                        {"title", d.title},
                        {"defaultName", optional(d.default_name)},
                        {"filterName", optional(d.filter_name)},
                        {"extensions", d.extensions}});
    }
    return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

class Host {
public:
    Host(app::AppState& state, platform::HeadlessShell& shell, const testhost::Services& services, bool bridge_in_page)
        : state_(state), shell_(shell), bridge_script_(bridge_script(services)), bridge_in_page_(bridge_in_page) {
        shell_.on_emit([this](const platform::HeadlessShell::Emitted& e) { broadcast(e); });
    }

    void handle(const Request& request, Reply& reply) {
        std::string path = request.path.substr(0, request.path.find('?'));
        if (request.method == "GET" && path == "/events") return subscribe(reply);
        if (request.method == "POST") {
            // As in the application, a repeated key in a command's arguments is refused.
            auto body = common::parse_json(request.body.empty() ? "{}" : request.body, true);
            if (!body || !body->is_object()) {
                reply.send(400, "text/plain", body ? "expected a JSON object" : body.error());
                return;
            }
            if (path == "/invoke") return invoke(*body, reply);
            std::unique_lock main(main_);
            if (!post(path, *body, reply)) reply.send(404, "text/plain", "no such endpoint");
            settle_exits(main, reply);
            return;
        }
        if (request.method != "GET") {
            reply.send(404, "text/plain", "no such endpoint");
        } else if (path == "/dialogs") {
            reply.send(200, kJson, dialog_log(shell_.dialogs()));
        } else if (path == "/opened") {
            reply.send(200, kJson, json(shell_.opened_urls()).dump());
        } else if (path == "/__host/bridge.js") {
            reply.send(200, "text/javascript; charset=utf-8", bridge_script_);
        } else {
            auto asset = app::resolve_asset(app::embedded_files(), request.path);
            if (!asset) return reply.send(500, "text/plain", asset.error());
            if (bridge_in_page_ && asset->media_type.starts_with("text/html")) asset->bytes = with_bridge(asset->bytes);
            reply.send(200, asset->media_type, std::move(asset->bytes));
        }
    }

private:
    // For a browser that cannot inject a script at document start (WebDriver has no such call):
    // the bridge loads as a classic script first in <head>, so it still runs before the page's
    // module scripts, as the window's user script does.
    static std::string with_bridge(std::string html) {
        constexpr std::string_view head = "<head>";
        if (auto at = html.find(head); at != std::string::npos)
            html.insert(at + head.size(), R"(<script src="/__host/bridge.js"></script>)");
        return html;
    }

    static std::string bridge_script(const testhost::Services& services) {
        std::string script(testhost::kBridgeScript);
        auto fill = [&script](std::string_view marker, const std::string& value) {
            script.replace(script.find(marker), marker.size(), value);
        };
        fill("@VERSION@", QVSQL_VERSION);
        // JSON text is a valid script expression; the file is served as a script, never inside HTML.
        fill("@SERVICES@", services.page.dump(-1, ' ', false, json::error_handler_t::replace));
        return script;
    }

    bool post(const std::string& path, const json& body, Reply& reply) {
        if (path == "/dialog") {
            auto answer = body.find("answer");
            if (answer == body.end() || !(answer->is_null() || answer->is_string()))
                return reply.send(400, "text/plain", "answer must be a path or null"), true;
            if (answer->is_null()) shell_.queue_answer(platform::DialogAnswer::cancelled());
            else if (auto text = answer->get<std::string>(); text.starts_with('/'))
                shell_.queue_answer(platform::DialogAnswer::path(text));
            else shell_.queue_answer(platform::DialogAnswer::uri(text));
            ok(reply);
        } else if (path == "/menu") {
            auto id = body.find("id");
            if (id == body.end() || !id->is_string())
                return reply.send(400, "text/plain", "id must be text"), true;
            app::on_menu(shell_, id->get<std::string>());
            ok(reply);
        } else if (path == "/window/close") {
            app::on_close_requested(state_);
            ok(reply);
        } else if (path == "/window/exit") {
            ok(reply);
            shell_.request_exit(0);
        } else if (path == "/drop") {
            auto paths = body.find("paths");
            std::vector<std::filesystem::path> list;
            if (paths != body.end() && paths->is_array())
                for (const auto& p : *paths)
                    if (p.is_string()) list.emplace_back(p.get<std::string>());
            if (paths == body.end() || !paths->is_array() || list.size() != paths->size())
                return reply.send(400, "text/plain", "paths must be a list of text"), true;
            app::open_dropped(state_, std::move(list));
            ok(reply);
        } else if (path == "/drag") {
            auto type = body.find("type");
            if (type == body.end() || !type->is_string())
                return reply.send(400, "text/plain", "type must be text"), true;
            json payload{{"type", *type}};
            if (*type == "drop") payload["paths"] = body.value("paths", json::array());
            if (auto error = shell_.emit(common::kMainWindow, "qvsql://drag-drop", payload.dump()))
                return reply.send(409, "text/plain", *error), true;
            ok(reply);
        } else {
            return false;
        }
        return true;
    }

    // A synchronous command runs and is answered under the main lock, as on the app's main
    // thread; an asynchronous one only starts there and is awaited outside it.
    void invoke(const json& body, Reply& reply) {
        auto cmd = body.find("cmd");
        if (cmd == body.end() || !cmd->is_string()) {
            reply.send(400, "text/plain", "cmd must be text");
            return;
        }
        json args = body.value("args", json::object());
        std::string line = "invoke " + cmd->get<std::string>() + " " +
                           redacted(args).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        auto answered = std::make_shared<std::promise<app::Answer>>();
        auto answer = answered->get_future();
        std::unique_lock main(main_);
        app::dispatch(state_, cmd->get<std::string>(), std::move(args), std::string(common::kMainWindow),
                      [answered](app::Answer a) { answered->set_value(std::move(a)); });
        if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            main.unlock();
            answer.wait();
            main.lock();
        }
        reply.send(200, kJson, app::envelope(answer.get()));
        settle_exits(main, reply);
    }

    static void ok(Reply& reply) { reply.send(200, kJson, R"({"ok":true})"); }

    void subscribe(Reply& reply) {
        std::lock_guard lock(mutex_);
        listeners_.push_back(reply.stream("text/event-stream", ": connected\n\n"));
    }

    void broadcast(const platform::HeadlessShell::Emitted& e) {
        std::string line = "data: {";
        common::json::key(line, "event");
        common::json::string(line, e.event);
        line += ",";
        common::json::key(line, "payload");
        line += e.payload + "}\n\n";
        std::lock_guard lock(mutex_);
        std::erase_if(listeners_, [&](const auto& stream) { return !stream->send(line); });
    }

    // The run-event rule: an exit request goes through only after an approved quit, and then
    // only once the request that caused it has been answered. Called under the main lock, which
    // then stays held until the process ends, so no other request runs between a command and
    // its answer.
    void settle_exits(std::unique_lock<std::mutex>& main, Reply& reply) {
        auto exits = shell_.exit_requests();
        for (; handled_exits_ < exits.size(); ++handled_exits_) {
            if (!app::on_exit_requested(state_)) continue;
            main.release();
            reply.then([this, status = exits[handled_exits_]] {
                app::shut_down(state_);
                std::fflush(stdout);
                std::fflush(stderr);
                ::_exit(status);
            });
            return;
        }
    }

    app::AppState& state_;
    platform::HeadlessShell& shell_;
    const std::string bridge_script_;
    const bool bridge_in_page_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<testhost::BodyStream>> listeners_;
    // Stands in for the app's main thread: synchronous commands, window and menu events, drops.
    std::mutex main_;
    std::size_t handled_exits_ = 0;
};

std::optional<std::uint16_t> port_argument(std::string_view text) {
    std::uint16_t port = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return port;
}


// As in the application, SIGTERM, SIGINT and SIGHUP end the host as quitting does: remote
// sessions dropped, tunnels stopped, their folders removed. The handler only wakes a thread.
void watch_termination(app::AppState& state) {
    static int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_flags = SA_RESTART;
    action.sa_handler = [](int signal) {
        const unsigned char which = static_cast<unsigned char>(signal);
        (void)!::write(wake[1], &which, 1);
    };
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    std::thread([&state] {
        unsigned char which = 0;
        ssize_t got;
        do {
            got = ::read(wake[0], &which, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) return;
        app::shut_down(state);
        std::fflush(stdout);
        std::fflush(stderr);
        common::end_by_signal(which);
    }).detach();
}

int usage() {
    std::fputs("usage: qvsql-testhost --app-dir DIR [--port N] [--mcp-port N] [--services FILE] [--temp DIR]\n"
               "                      [--bridge-in-page]\n"
               "       qvsql-testhost --mcp --mcp-port N\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::path app_dir;
    std::uint16_t port = 0;
    app::AppConfig config;
    testhost::Services services;
    bool bridge_in_page = false;
    bool relay = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--bridge-in-page" || arg == "--mcp") {
            (arg == "--mcp" ? relay : bridge_in_page) = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        std::string_view value = argv[++i];
        if (arg == "--app-dir") {
            app_dir = value;
        } else if (arg == "--temp") {
            // Tunnels' folders, and the leftovers swept at start, in a folder of the caller's
            // instead of "/tmp", where parallel hosts would sweep each other's.
            config.remote_limits.temp = value;
        } else if (arg == "--services") {
            auto read = testhost::read_services(std::filesystem::path(value));
            if (!read) {
                app::report("Could not read the services file", read.error());
                return 2;
            }
            services = std::move(*read);
        } else if (arg == "--port" || arg == "--mcp-port") {
            auto parsed = port_argument(value);
            if (!parsed) return usage();
            (arg == "--port" ? port : config.mcp_port) = *parsed;
        } else {
            return usage();
        }
    }
    // The stdio relay of `quorvane-sql --mcp`, to a test host's endpoint instead of the
    // production port, so relay tests never meet a running program or each other.
    if (relay) {
        if (config.mcp_port == 0) return usage();
        mcp::run_stdio(config);
    }
    if (app_dir.empty()) return usage();
    common::Socket reserved_mcp_port;
    if (config.mcp_port == 0) {
        // Held for the host's whole life, so the endpoint can take it each time it is switched on.
        auto reserved = testing_support::reserve_port();
        if (!reserved) {
            app::report("Could not reserve a port for the AI-app endpoint", reserved.error());
            return 1;
        }
        reserved_mcp_port = std::move(*reserved);
        config.mcp_port = common::local_port(reserved_mcp_port.fd());
    }

    auto executable = common::current_executable();
    auto shell = std::make_shared<platform::HeadlessShell>(executable ? *executable : std::filesystem::path());
    app::BlockingPool pool;
    app::AppState state(*shell, pool);
    watch_termination(state);
    remote::remove_leftovers(config.remote_limits.temp);
    if (auto ready = app::open_workspaces(state, app_dir, config.remote_limits); !ready) {
        app::report("Failed to setup app", ready.error());
        return 1;
    }
    app::plug_mcp(state, shell, QVSQL_VERSION, config, std::make_shared<mcp::McpServer>());
    auto context = app::build_context(config);
    if (!context) {
        app::report("The generated application context failed during creation", context.error());
        return 1;
    }
    context->updater.endpoint = services.update_endpoint;
    config.sign_in_origin = services.sign_in_origin;
    app::plug_desktop(state, shell, config, *context);
    Host host(state, *shell, services, bridge_in_page);
    auto server = testhost::HttpServer::listen(port);
    if (!server) {
        app::report("Could not listen", server.error());
        return 1;
    }
    std::string ready = "READY http://127.0.0.1:" + std::to_string((*server)->port()) +
                        " mcp=" + std::to_string(config.mcp_port) + "\n";
    std::fwrite(ready.data(), 1, ready.size(), stdout);
    std::fflush(stdout);
    (*server)->serve([&host](const Request& request, Reply& reply) {
        host.handle(request, reply);
    });
}
