#pragma once
// Plugs links, updates and browser sign-in into their commands.
#include <memory>

#include "app/state.hpp"
#include "config/app_config.hpp"
#include "config/context.hpp"

namespace app {

// `shell` is the state's own shell, shared so that sign-in threads may outlive the call.
void plug_desktop(AppState& state, std::shared_ptr<platform::Shell> shell, const AppConfig& config,
                  const AppContext& context);

}  // namespace app
