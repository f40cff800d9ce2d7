#pragma once
// What the application stops before an approved exit ends the process; the shell then saves
// its window state and flushes.
#include "app/state.hpp"

namespace app {

// Stops the AI-app endpoint and the updater's transfers (removing their download folder) and
// drops every remote source, busy ones too, ending their SSH
// tunnels and removing the tunnels' socket folders. Failures are reported on standard error.
void shut_down(AppState& state);

}  // namespace app
