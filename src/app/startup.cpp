/*
 * Brings the desktop application up. `run` creates the pool and shared state, then builds the
 * application context on a large-stack thread. It then plugs the desktop features and builds the
 * shell. Finally it runs the event loop with handlers that route each desktop event into the
 * shared state. The setup handler runs `setup`, which takes the instance lock before touching the
 * directory, and plugs in the AI-app bridge only when setup succeeds. Every start-up failure goes
 * through one path that reports it and answers a fixed exit status.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <optional>

#include "common/app_dir.hpp"
#include "app/desktop_features.hpp"
#include "app/dispatch.hpp"
#include "app/dropped.hpp"
#include "app/events.hpp"
#include "app/mcp_features.hpp"
#include "app/menu.hpp"
#include "app/shutdown.hpp"
#include "app/update/staging.hpp"
#include "common/instance_lock.hpp"
#include "common/json_read.hpp"
#include "common/os_error.hpp"
#include "common/window_label.hpp"
#include "remote/leftovers.hpp"

namespace app {

namespace {

constexpr int kStartFailed = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The handlers capture state, identity and config by reference, so all three must outlive the
// event loop; `run` keeps them alive for that whole call.
platform::DesktopHandlers handlers(AppState& state, const Identity& identity, const AppConfig& config,
                                   const std::function<void()>& plug_in) {
    platform::Shell& shell = state.shell;
    return {
        .setup =
            [&state, &identity, &config, plug_in] {
                auto outcome = setup(state, identity, config.remote_limits);
                // A failed setup leaves the bridge unplugged and passes its error back to the
                // desktop unchanged.
                if (outcome) plug_in();
                return outcome;
            },
        .menu = [&shell](std::string_view id) { on_menu(shell, id); },
        .close_requested = [&state](std::string_view) { on_close_requested(state); },
        .exit_requested = [&state](int) { return on_exit_requested(state); },
        .dropped = [&state](std::vector<std::filesystem::path> paths) { open_dropped(state, std::move(paths)); },
        .page_gone = [&state](std::string_view) { on_page_gone(state); },
        .command =
            [&state](std::string name, std::string args_json, platform::CommandReply reply) {
                // A repeated key is refused, so no argument can carry two values.
                auto args = common::parse_json(args_json, true);
                // Malformed argument text is answered at once as a failed envelope and never
                // reaches the dispatcher.
                if (!args) {
                    reply(envelope(common::fail(args.error())));
                    return;
                }
                // Desktop commands are always treated as coming from the main window. The answer
                // is wrapped into an envelope whenever the dispatcher calls back, which may be
                // later, from another thread.
                dispatch(state, name, std::move(*args), std::string(common::kMainWindow),
                         [reply = std::move(reply)](Answer answer) { reply(envelope(answer)); });
            },
        .shutdown = [&state] { shut_down(state); },
    };
}

}  // namespace

void remove_update_leftovers(platform::Shell& shell) {
    if (auto executable = shell.executable_path()) update::remove_leftover_staging(executable->parent_path());
}

common::Result<common::Result<AppContext>> build_context_on_large_stack(const AppConfig& config) {
    struct Job {
        const AppConfig* config;
        std::optional<common::Result<AppContext>> context;
    } job{&config, std::nullopt};

    // The outer error comes only from setting the stack size or creating the thread, and the
    // attributes are destroyed in either case.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread;
    if (error == 0)
        error = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                // This runs on the new thread and writes into `job`, which stays on the caller's
                // stack until the join below returns.
                auto* job = static_cast<Job*>(data);
                job->context = build_context(*job->config);
                return nullptr;
            },
            &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) return common::fail(common::os_error_text(error));
    // The join waits until the lambda has stored the context, so the optional is engaged when it
    // is read next.
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

common::Result<platform::SetupOutcome> setup(AppState& state, const Identity& identity,
                                             const remote::Limits& limits) {
    auto directory = common::application_directory(identity.identifier);
    if (!directory) return common::fail(directory.error());
    // Before anything in the directory is touched: a second start that no session bus handed
    // over to the running copy must leave that copy's files, install and sessions alone.
    auto lock = common::take_instance_lock(*directory);
    // An error here means the lock could not be taken at all; an empty value means another copy
    // already holds it.
    if (!lock) return common::fail(lock.error());
    if (!*lock)
        return common::fail(identity.product_name + " is already running for this user. Use its window, or quit it "
                                                    "before starting it again.");
    // Moved into the shared state so the lock stays held until the process ends.
    state.instance_lock.emplace(std::move(**lock));
    // Leftovers are cleared only once the lock is held, so they cannot belong to a copy that is
    // still running.
    remote::remove_leftovers(limits.temp);
    remove_update_leftovers(state.shell);
    if (auto opened = open_workspaces(state, *directory, limits); !opened) return common::fail(opened.error());
    return platform::SetupOutcome{*directory, menu_bar(identity.product_name)};
}

int run(DesktopHost host, const AppConfig& config) {
    // Shared state exists before anything can call a command.
    BlockingPool pool;
    AppState state(host.shell, pool);
    auto server = std::make_shared<mcp::McpServer>();
    // The shell lives for the whole process; the bridge's threads only borrow it.
    std::shared_ptr<platform::Shell> shell(std::shared_ptr<void>(), &host.shell);

    // Writes the line to standard error, shows it when a display can, and answers the start-up
    // failure status, so each failure below returns in one line.
    auto failed = [&host](std::string_view sentence, std::string_view error) {
        report(sentence, error);
        if (host.show_failure) host.show_failure(std::string(sentence) + ": " + std::string(error));
        return kStartFailed;
    };
    Identity identity;
    auto made = build_context_on_large_stack(config);
    if (!made) return failed("unable to create thread with 8MiB stack", made.error());
    // The thread ran, but building the context itself failed.
    if (!*made) return failed("The generated application context failed during creation", made->error());
    // The identity is copied out before the context is moved into the build, because the setup
    // handler and the bridge still read it afterwards.
    identity = (*made)->identity;
    // Runs while the context is still held here, before it is moved into `host.build`.
    plug_desktop(state, shell, config, **made);
    if (auto built = host.build(std::move(**made)); !built) return failed("Could not start Quorvane SQL", built.error());
    // The AI-app bridge works on the local workspace, which the setup step creates.
    auto plug_in = [&] { plug_mcp(state, shell, identity.version, config, server); };
    auto ended = host.desktop.run(handlers(state, identity, config, plug_in));
    if (!ended) return failed("Failed to setup app", ended.error());
    // The event loop's own exit status when it ends without error.
    return *ended;
}

}  // namespace app
