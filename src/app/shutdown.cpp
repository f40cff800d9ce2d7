#include "app/shutdown.hpp"

#include "app/events.hpp"

namespace app {

void shut_down(AppState& state) {
    if (state.features.mcp_set_enabled) {
        if (auto stopped = state.features.mcp_set_enabled(false); !stopped)
            report("Could not stop the AI-app endpoint", stopped.error());
    }
    if (!state.remote) return;
    auto sources = state.remote->sources();
    if (!sources) {
        report("Could not close remote sources", sources.error());
        return;
    }
    for (const auto& source : *sources)
        if (auto closed = state.remote->close(source.id); !closed) report("Could not close a remote source", closed.error());
}

}  // namespace app
