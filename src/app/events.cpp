#include "app/events.hpp"

#include <string>

#include "common/json_writer.hpp"
#include "common/window_label.hpp"

namespace app {
namespace {

constexpr std::string_view kQuitRequest = "sql://quit-request";
constexpr std::string_view kQuitUndelivered = "Could not request a safe SQL app exit";

platform::Question quit_past_hung_page(std::string_view refusal) {
    return {
        .title = "Quorvane SQL is not responding",
        .text = std::string(refusal) +
                "\n\nThe window does not respond, so this cannot be finished or cancelled there. If you quit anyway, "
                "running database work is cancelled and changes that were not committed are lost.",
        .accept = "Quit Anyway",
        .decline = "Wait",
    };
}

}  // namespace

void on_menu(platform::Shell& shell, std::string_view id) {
    std::string payload;
    common::json::string(payload, id);
    if (auto error = shell.emit(common::kMainWindow, "sql://menu", payload))
        report("Could not deliver SQL menu action", *error);
}

common::Status approve_quit(AppState& state) {
    if (auto local = state.workspace->can_quit(); !local) return local;
    if (auto remote = state.remote->can_quit(); !remote) return remote;
    state.quit_approved.store(true, std::memory_order_release);
    return {};
}

namespace {

// With the page's process gone nobody can answer a quit request, and the user must still be
// able to close the window. Work the workspaces refuse to drop waits for the page coming back,
// which shows why; a page that does not respond may never come back, so the user decides here
// whether that work is dropped.
bool approved_without_page(AppState& state) {
    if (!state.shell.page_gone(common::kMainWindow)) return false;
    const auto approved = approve_quit(state);
    if (approved) return true;
    if (!state.shell.page_hung(common::kMainWindow) || !state.shell.ask(quit_past_hung_page(approved.error())))
        return false;
    on_page_gone(state);
    // Connections closed on the way out roll back what was not committed.
    state.quit_approved.store(true, std::memory_order_release);
    return true;
}

}  // namespace

void on_page_gone(AppState& state) {
    constexpr std::string_view kUncancelled = "Could not cancel the work of a page that is gone";
    if (state.workspace)
        if (auto cancelled = state.workspace->cancel_all(); !cancelled) report(kUncancelled, cancelled.error());
    if (state.remote)
        if (auto cancelled = state.remote->cancel_all(); !cancelled) report(kUncancelled, cancelled.error());
}

void on_close_requested(AppState& state) {
    if (approved_without_page(state)) {
        state.shell.request_exit(0);
        return;
    }
    if (auto error = state.shell.emit(std::nullopt, kQuitRequest, "null")) report(kQuitUndelivered, *error);
}

bool on_exit_requested(AppState& state) {
    if (state.quit_approved.load(std::memory_order_acquire) || approved_without_page(state)) return true;
    if (auto error = state.shell.emit(common::kMainWindow, kQuitRequest, "null")) report(kQuitUndelivered, *error);
    return false;
}

}  // namespace app
