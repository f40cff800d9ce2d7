#include "app/events.hpp"

#include <cstdio>
#include <string>

#include "common/json_writer.hpp"

namespace app {
namespace {

constexpr std::string_view kQuitRequest = "sql://quit-request";
constexpr std::string_view kQuitUndelivered = "Could not request a safe SQL app exit";

}  // namespace

void report(std::string_view sentence, std::string_view error) {
    std::string line(sentence);
    line += ": ";
    line += error;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void on_menu(platform::Shell& shell, std::string_view id) {
    std::string payload;
    common::json::string(payload, id);
    if (auto error = shell.emit(platform::kMainWindow, "sql://menu", payload))
        report("Could not deliver SQL menu action", *error);
}

void on_close_requested(platform::Shell& shell) {
    if (auto error = shell.emit(std::nullopt, kQuitRequest, "null")) report(kQuitUndelivered, *error);
}

bool on_exit_requested(AppState& state) {
    if (state.quit_approved.load(std::memory_order_acquire)) return true;
    if (auto error = state.shell.emit(platform::kMainWindow, kQuitRequest, "null")) report(kQuitUndelivered, *error);
    return false;
}

}  // namespace app
