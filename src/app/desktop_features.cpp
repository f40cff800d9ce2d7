#include "app/desktop_features.hpp"

#include <thread>

#include "app/links.hpp"
#include "app/sign_in.hpp"
#include "app/update/updater.hpp"

namespace app {
namespace {

update::UpdaterConfig updater_config(const AppConfig& config, const AppContext& context) {
    return {context.updater.endpoint,       context.updater.public_key, context.updater.ca_file,
            context.identity.version,       config.update_max_manifest, config.update_max_archive,
            config.update_connect_timeout,  config.update_stall_timeout};
}

}  // namespace

void plug_desktop(AppState& state, std::shared_ptr<platform::Shell> shell, const AppConfig& config,
                  const AppContext& context) {
    state.features.open_external = [shell](std::string_view url) { return open_external(*shell, url); };
    state.features.auth_start = [shell, attempt = state.auth_attempt,
                                 settings = sign_in_settings(config)](std::string_view window) {
        return auth_start(shell, attempt, window, settings);
    };
    auto updater = updater_config(config, context);
    auto pending = state.pending_update;
    state.features.update_check = [pending, updater] { return update::update_check(*pending, updater); };
    state.features.update_install = [pending, shell, updater]() -> common::Status {
        auto installed = update::update_install(*pending, *shell, updater);
        if (!installed) return installed;
        // The restart waits for the quit protocol; this task sends no answer and holds its
        // thread until the process ends.
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    };
}

}  // namespace app
