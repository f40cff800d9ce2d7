#pragma once
// The native side's reactions to menu clicks, window close requests and exit requests; the
// quit protocol holds both kinds of request back until the page has approved through `sql_quit`.
#include <string_view>

#include "app/state.hpp"

namespace app {

// One line on standard error for a failure no caller can be told about: "{sentence}: {error}".
void report(std::string_view sentence, std::string_view error);

// "sql://menu" with the item's id to the window "main".
void on_menu(platform::Shell& shell, std::string_view id);
// A close request is always held back: "sql://quit-request" goes to every listener instead.
void on_close_requested(platform::Shell& shell);
// True when the exit may proceed (an approved quit); otherwise it is held back and
// "sql://quit-request" goes to the window "main".
bool on_exit_requested(AppState& state);

}  // namespace app
