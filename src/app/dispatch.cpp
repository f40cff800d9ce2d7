/*
 * Maps a command name from the page to its body through two fixed tables and runs it. Synchronous
 * bodies run on the caller's thread, asynchronous ones as a pool task, and the update commands
 * receive a reply they call later. Every body runs inside a try block, so a thrown exception
 * becomes a failure answer. envelope turns an answer into the JSON object the page reads.
 */
#include "app/dispatch.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <memory>

#include "app/commands.hpp"
#include "common/json_writer.hpp"

namespace app {
namespace {

// async decides whether dispatch runs the body on the calling thread or submits it to the blocking
// pool.
struct Command {
    std::string_view name;
    bool async;
    commands::Body body;
};

// The array's size must equal the number of entries, so adding a command means raising it.
constexpr std::array<Command, 27> kCommands{{
    {"sql_bootstrap", false, commands::bootstrap},
    {"sql_open", true, commands::open},
    {"sql_open_recent", true, commands::open_recent},
    {"sql_read_file", true, commands::read_file},
    {"sql_save_query", true, commands::save_query},
    {"sql_schema", true, commands::schema},
    {"sql_execute", true, commands::execute},
    {"sql_readonly", true, commands::readonly},
    {"sql_preview", true, commands::preview},
    {"sql_import_csv", true, commands::import_csv},
    {"sql_save_csv", true, commands::save_csv},
    {"sql_export", true, commands::export_results},
    {"sql_writable", true, commands::writable},
    {"sql_analysis", true, commands::analysis},
    {"sql_connect", true, commands::connect},
    {"sql_connection_file", true, commands::connection_file},
    {"sql_close", false, commands::close},
    {"sql_cancel", false, commands::cancel},
    {"sql_cancel_external", false, commands::cancel_external},
    {"sql_grant", false, commands::grant},
    {"sql_quit", false, commands::quit},
    // On the pool: enabling retries the bind while the port is busy, which the window must not wait for.
    {"mcp_set_enabled", true, commands::mcp_set_enabled},
    {"mcp_status", false, commands::mcp_status},
    {"mcp_respond", false, commands::mcp_respond},
    {"auth_start", false, commands::auth_start},
    {"auth_cancel", false, commands::auth_cancel},
    {"open_external", false, commands::open_external},
}};

struct LaterCommand {
    std::string_view name;
    commands::LaterBody body;
};

// These bodies answer through a callback instead of returning, so they get their own table and
// runner.
constexpr std::array<LaterCommand, 2> kLaterCommands{{
    {"update_check", commands::update_check},
    {"update_install", commands::update_install},
}};

std::string failure_text(const std::exception& e) { return std::string("The file operation failed: ") + e.what(); }
constexpr const char* kUnknownFailure = "The file operation failed: unknown failure";

// A body that throws answers a message; the exception never reaches the event loop or the pool.
Answer contained(AppState& state, const Command& command, const nlohmann::json& args, std::string_view window) {
    try {
        // A failure the body returns passes through unchanged; only exceptions are converted into
        // messages.
        return command.body(state, Args(command.name, args), window);
    } catch (const std::exception& e) {
        return common::fail(failure_text(e));
    } catch (...) {
        return common::fail(kUnknownFailure);
    }
}

// A body that throws before it answered answers a message; the reply is used at most once.
void contained_later(AppState& state, const LaterCommand& command, const nlohmann::json& args,
                     std::string_view window, Reply reply) {
    // The exchange lets exactly one answer through, even when a body replies and then throws, or
    // the updater thread replies while the catch also does.
    struct Once {
        Reply reply;
        std::atomic<bool> used{false};
        void operator()(Answer answer) {
            if (!used.exchange(true)) reply(std::move(answer));
        }
    };
    // Shared, so the callback handed to the body can be copied and can outlive this call on
    // another thread.
    auto once = std::make_shared<Once>(std::move(reply));
    try {
        command.body(state, Args(command.name, args), window, [once](Answer answer) { (*once)(std::move(answer)); });
    } catch (const std::exception& e) {
        (*once)(common::fail(failure_text(e)));
    } catch (...) {
        (*once)(common::fail(kUnknownFailure));
    }
}

}  // namespace

void dispatch(AppState& state, std::string_view name, nlohmann::json args, std::string window, Reply reply) {
    const Command* command = nullptr;
    // The loop does not stop at a match, so with unique names the last match is the only one.
    for (const auto& c : kCommands)
        if (c.name == name) command = &c;
    // Update names are looked up after the scan but win before the unknown-name check, so they
    // must not also appear in kCommands.
    for (const auto& later : kLaterCommands)
        if (later.name == name) return contained_later(state, later, args, window, std::move(reply));
    if (!command) {
        reply(common::fail("command " + std::string(name) + " not found"));
        return;
    }
    if (!command->async) {
        reply(contained(state, *command, args, window));
        return;
    }
    // Holding the reply in a shared pointer lets the task and the refusal branch below call the
    // same reply.
    auto shared = std::make_shared<Reply>(std::move(reply));
    // State is captured by reference, so it must outlive every pool task. The command pointer
    // points into the static table, while args and the window label are moved into the task.
    auto started = state.pool.submit([&state, command, args = std::move(args), window = std::move(window), shared] {
        (*shared)(contained(state, *command, args, window));
    });
    // When the pool refuses the task, the answer comes from the calling thread instead.
    if (!started) (*shared)(common::fail("The file operation failed: " + started.error()));
}

std::string envelope(const Answer& answer) {
    // The value is already JSON text and is inserted raw, while the error message is escaped as a
    // JSON string.
    if (answer) return "{\"ok\":true,\"value\":" + *answer + "}";
    std::string out = "{\"ok\":false,\"error\":";
    common::json::string(out, answer.error());
    out.push_back('}');
    return out;
}

}  // namespace app
