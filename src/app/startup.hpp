#pragma once
// Starting the desktop application: shared state, handlers, the application context, the
// desktop shell, the setup step, and the event loop.
#include <functional>

#include "config/app_config.hpp"
#include "app/state.hpp"
#include "common/result.hpp"
#include "config/context.hpp"
#include "platform/desktop.hpp"
#include "platform/shell.hpp"

namespace app {

// The desktop the application runs on.
struct DesktopHost {
    platform::Shell& shell;
    platform::Desktop& desktop;
    // Builds the application from the context; fails when the desktop cannot be opened.
    std::function<common::Status(AppContext context)> build;
    // Shows a start-up failure's text to the user, when a display can be opened; may be empty.
    std::function<void(std::string_view text)> show_failure;
};

// Runs until the approved exit (which normally ends the process before this returns) and
// answers the exit status; start-up failures write their line to standard error, show the same
// text through `show_failure`, and answer 101.
int run(DesktopHost host, const AppConfig& config);

// The setup step, which only the first instance runs: resolves the application directory,
// takes the single-instance lock there (refusing to go on while another copy holds it),
// removes what killed remote sessions and update installs left behind, creates the local and
// then the remote workspace on it and describes the menu bar. Nothing is written when a
// workspace fails.
common::Result<platform::SetupOutcome> setup(AppState& state, const Identity& identity,
                                             const remote::Limits& limits);

// Removes the private folders that a killed update install left beside the executable.
void remove_update_leftovers(platform::Shell& shell);

// Builds the context on a thread with an 8 MiB stack and waits for it. The outer failure is
// the thread's, the inner one the context's.
common::Result<common::Result<AppContext>> build_context_on_large_stack(const AppConfig& config);

}  // namespace app
