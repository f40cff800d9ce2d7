/*
 * Fills the state's hooks for opening links, browser sign-in and updates, each as a closure that
 * holds the shared shell. A single updater is made and captured by the check, install and stop
 * hooks, so all three act on the same updater and the same pending_update slot.
 */
#include "app/desktop_features.hpp"

#include "app/links.hpp"
#include "app/sign_in.hpp"
#include "app/update/updater.hpp"

namespace app {
namespace {

// Braced initialization fills UpdaterConfig in member order, so reordering its members would
// silently swap any of these values whose types match.
update::UpdaterConfig updater_config(const AppConfig& config, const AppContext& context) {
    return {context.updater.endpoint,       context.updater.public_key,   context.updater.ca_file,
            context.identity.version,       config.update_max_manifest,   config.update_max_archive,
            config.update_max_executable,   config.update_connect_timeout, config.update_stall_timeout,
            config.update_check_deadline,   config.update_rate_grace,     config.update_min_rate};
}

}  // namespace

void plug_desktop(AppState& state, std::shared_ptr<platform::Shell> shell, const AppConfig& config,
                  const AppContext& context) {
    state.features.open_external = [shell](std::string_view url) { return open_external(*shell, url); };
    // The sign-in closure keeps its own handle to the attempt counter that auth_cancel increments,
    // plus a settings copy made once at plug time.
    state.features.auth_start = [shell, attempt = state.auth_attempt,
                                 settings = sign_in_settings(config)](std::string_view window) {
        return auth_start(shell, attempt, window, settings);
    };
    auto updater = std::make_shared<update::Updater>(updater_config(config, context), state.pending_update, shell);
    using Reply = std::function<void(common::Result<std::string>)>;
    state.features.update_check = [updater](Reply reply) { updater->check(std::move(reply)); };
    // A successful install is never answered: the restart waits for the quit protocol.
    state.features.update_install = [updater](Reply reply) {
        // Install hands only failures to the reply. A success leaves the reply uncalled, so that
        // request never gets an answer.
        updater->install([reply = std::move(reply)](std::string failure) { reply(common::fail(std::move(failure))); });
    };
    state.features.update_stop = [updater] { updater->stop(); };
}

}  // namespace app
