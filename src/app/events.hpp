#pragma once
// The native side's reactions to menu clicks, window close requests and exit requests; the
// quit protocol holds both kinds of request back until the page has approved through `sql_quit`.
#include <string_view>

#include "app/state.hpp"
#include "common/report.hpp"

namespace app {

using common::report;

// "sql://menu" with the item's id to the window "main".
void on_menu(platform::Shell& shell, std::string_view id);
// The native half of quitting: both workspaces are asked whether quitting is safe (the first
// refusal is the answer), then `QuitApproved` is set.
common::Status approve_quit(AppState& state);
// The page that started the running operations is gone, and the page that replaces it can
// neither know them nor offer to cancel them: they are cancelled, so that a quit stays within
// reach. The AI-app's run is not the page's and goes on.
void on_page_gone(AppState& state);
// A close request is held back and "sql://quit-request" goes to every listener instead, unless
// no page can answer (its process ended and no new page listens yet, or it does not respond):
// then the close goes through once the workspaces approve, or, while the page does not respond,
// once the user chose to quit anyway in a native question, which cancels the work they refused for.
void on_close_requested(AppState& state);
// True when the exit may proceed (an approved quit, or one approved as for a close while no page
// can answer); otherwise it is held back and "sql://quit-request" goes to the window "main".
bool on_exit_requested(AppState& state);

}  // namespace app
