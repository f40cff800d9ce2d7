/*
 * Hands a tool call to a window's page and waits for its answer. call_page registers a pending
 * call under a fresh id in the server's table, emits it, and blocks on a future that mcp_respond
 * completes when the page answers. The table is guarded by the server's pending mutex.
 * resend_pending_calls uses the table to deliver calls again to a page that reloaded.
 */
#include "mcp/page_bridge.hpp"

#include <future>
#include <vector>

#include "common/window_label.hpp"
#include "mcp/dispatcher.hpp"

namespace mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kPageCallEvent = "mcp://call";

std::string no_window(const App& app) { return app.config.product_name + " has no open window."; }

void forget(McpServer& server, const std::string& id) {
    std::lock_guard lock(server.pending_mutex);
    server.pending_calls.erase(id);
}

}  // namespace

common::Result<std::string> target_window(const App& app, const std::optional<std::string>& label) {
    if (label) {
        if (app.host->window_exists(*label)) return *label;
        return common::fail("Window \"" + *label + "\" is not open. Omit \"window\" to use the main window.");
    }
    if (app.host->window_exists(common::kMainWindow)) return std::string(common::kMainWindow);
    return common::fail(no_window(app));
}

std::string window_title(const App& app, std::string_view label) {
    return app.host->window_title(label).value_or(std::string());
}

json call_page(const App& app, McpServer& server, std::string_view label, std::string_view name, json arguments) {
    // The atomic counter gives each call a distinct id, such as call-0 or call-1.
    const std::string id = "call-" + std::to_string(server.next_call_id.fetch_add(1));
    const std::string payload = compact(json{{"id", id}, {"name", name}, {"arguments", std::move(arguments)}});
    std::future<json> answer;
    {
        std::lock_guard lock(server.pending_mutex);
        PendingCall pending{{}, std::string(label), payload};
        answer = pending.answer.get_future();
        // Registered before the emit, so an answer that arrives at once already finds its entry.
        server.pending_calls.insert_or_assign(id, std::move(pending));
    }
    // emit returns text only on failure, so a value here means no window could take the call.
    if (app.host->emit(label, kPageCallEvent, payload)) {
        forget(server, id);
        return tool_error(no_window(app));
    }
    const bool answered = answer.wait_for(app.config.page_call_timeout) == std::future_status::ready;
    // Also removed after the wait, so a late answer to a timed-out call finds no entry and is
    // dropped.
    forget(server, id);
    if (!answered) return tool_error(app.config.product_name + " did not answer in time. The app may be busy; try again.");
    return answer.get();
}

json annotate(const App& app, std::string_view label, json result) {
    const auto content = result.find("content");
    if (content == result.end() || !content->is_array()) return result;
    const std::string name(label);
    content->push_back({{"type", "text"},
                        {"text", "Window: " + name + " (" + window_title(app, label) + "). Pass \"window\": \"" + name +
                                     "\" to keep working in this window."}});
    return result;
}

void mcp_respond(McpServer& server, std::string_view id, json result) {
    std::promise<json> slot;
    {
        std::lock_guard lock(server.pending_mutex);
        const auto entry = server.pending_calls.find(id);
        // An unknown id, from a call already answered, timed out or abandoned, is ignored.
        if (entry == server.pending_calls.end()) return;
        slot = std::move(entry->second.answer);
        server.pending_calls.erase(entry);
    }
    // Completed outside the lock, after the entry is gone, so each promise is set at most once.
    slot.set_value(std::move(result));
}

void resend_pending_calls(const App& app, McpServer& server, std::string_view window) {
    std::vector<std::pair<std::string, std::string>> calls;
    {
        std::lock_guard lock(server.pending_mutex);
        // Copied under the lock and emitted outside it, because a failed emit calls mcp_respond,
        // which takes the same lock.
        for (const auto& [id, call] : server.pending_calls)
            if (call.window == window) calls.emplace_back(id, call.payload);
    }
    // A call that also waited in the host for this page arrives twice; the page takes each id once.
    // A window that went meanwhile will never answer: its callers learn that now.
    for (const auto& [id, payload] : calls)
        if (app.host->emit(window, kPageCallEvent, payload)) mcp_respond(server, id, tool_error(no_window(app)));
}

}  // namespace mcp
