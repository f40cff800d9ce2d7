/*
 * Stops the application's background work in a fixed order, skipping any feature this build left
 * unplugged.
 */
#include "app/shutdown.hpp"

#include "app/events.hpp"

namespace app {

void shut_down(AppState& state) {
    if (state.features.mcp_set_enabled) {
        if (auto stopped = state.features.mcp_set_enabled(false); !stopped)
            report("Could not stop the AI-app endpoint", stopped.error());
    }
    if (state.features.update_stop) state.features.update_stop();
    if (state.remote) state.remote->drop_all();
}

}  // namespace app
