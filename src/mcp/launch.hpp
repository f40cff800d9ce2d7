#pragma once
// Starting the desktop application from the relay, the way a background launch would: only
// when it is not running, detached from the AI app that started the relay.
#include <filesystem>

#include "config/app_config.hpp"
#include "common/result.hpp"

namespace mcp {

// True when a running application holds the single-instance lock in its directory.
bool app_is_running(const app::AppConfig& config);

// Starts the program without arguments, in a session of its own, with its standard streams on
// /dev/null, no other inherited descriptors and default signal dispositions; not waited for.
// The failure is the system's message for why the program could not be started.
common::Status spawn_detached(const std::filesystem::path& program);

// Starts this executable without arguments, in a session of its own, with its standard
// streams on /dev/null and no other inherited descriptors, unless the application already
// runs (raising a running window is not ours to do). Why it could not be started goes to
// standard error, the AI app's log, since the relay's answer only says the app is unreachable.
void launch_app(const app::AppConfig& config);

}  // namespace mcp
