#include "app/dispatch.hpp"

#include <array>
#include <exception>
#include <memory>

#include "app/commands.hpp"
#include "common/json_writer.hpp"

namespace app {
namespace {

struct Command {
    std::string_view name;
    bool async;
    commands::Body body;
};

constexpr std::array<Command, 29> kCommands{{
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
    {"mcp_set_enabled", false, commands::mcp_set_enabled},
    {"mcp_status", false, commands::mcp_status},
    {"mcp_respond", false, commands::mcp_respond},
    {"auth_start", false, commands::auth_start},
    {"auth_cancel", false, commands::auth_cancel},
    {"open_external", false, commands::open_external},
    {"update_check", true, commands::update_check},
    {"update_install", true, commands::update_install},
}};

// A body that throws answers a message; the exception never reaches the event loop or the pool.
Answer contained(AppState& state, const Command& command, const nlohmann::json& args, std::string_view window) {
    try {
        return command.body(state, Args(command.name, args), window);
    } catch (const std::exception& e) {
        return common::fail(std::string("The file operation failed: ") + e.what());
    } catch (...) {
        return common::fail("The file operation failed: unknown failure");
    }
}

}  // namespace

void dispatch(AppState& state, std::string_view name, nlohmann::json args, std::string window, Reply reply) {
    const Command* command = nullptr;
    for (const auto& c : kCommands)
        if (c.name == name) command = &c;
    if (!command) {
        reply(common::fail("command " + std::string(name) + " not found"));
        return;
    }
    if (!command->async) {
        reply(contained(state, *command, args, window));
        return;
    }
    auto shared = std::make_shared<Reply>(std::move(reply));
    auto started = state.pool.submit([&state, command, args = std::move(args), window = std::move(window), shared] {
        (*shared)(contained(state, *command, args, window));
    });
    if (!started) (*shared)(common::fail("The file operation failed: " + started.error()));
}

std::string envelope(const Answer& answer) {
    if (answer) return "{\"ok\":true,\"value\":" + *answer + "}";
    std::string out = "{\"ok\":false,\"error\":";
    common::json::string(out, answer.error());
    out.push_back('}');
    return out;
}

}  // namespace app
