#include "app/desktop_features.hpp"

#include "app/links.hpp"
#include "app/sign_in.hpp"

namespace app {
void plug_desktop(AppState& state, std::shared_ptr<platform::Shell> shell, const AppConfig& config,
                  const AppContext& context) {
    state.features.open_external = [shell](std::string_view url) { return open_external(*shell, url); };
    state.features.auth_start = [shell, attempt = state.auth_attempt,
                                 settings = sign_in_settings(config)](std::string_view window) {
        return auth_start(shell, attempt, window, settings);
    };
}

}  // namespace app
