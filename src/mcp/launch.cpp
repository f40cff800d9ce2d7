/*
 * Starts the desktop application as a detached process when its single-instance lock is not held.
 * spawn_detached sets up the child's descriptors, session and signals through posix_spawn
 * attributes, then reaps the child on a detached thread. launch_app finds this executable, spawns
 * it and reports any failure.
 */
#include "mcp/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/app_dir.hpp"
#include "common/instance_lock.hpp"
#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/report.hpp"

extern char** environ;

namespace mcp {

bool app_is_running(const app::AppConfig& config) {
    const auto directory = common::application_directory(config.bundle_id);
    // No application directory counts as not running.
    return directory && common::instance_lock_held(*directory);
}

common::Status spawn_detached(const std::filesystem::path& program) {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Closes every inherited descriptor above standard error in the child, so the relay's sockets
    // and files do not pass into it.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    // The relay ignores SIGPIPE; the application starts with default dispositions.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // The attributes take effect only with these flags: a new session, the SIGPIPE reset and the
    // empty signal mask.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string path = program.native();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return common::fail(common::os_error_text(rc));
    // Reaped in the background so the relay, which may live for hours, keeps no zombie.
    try {
        // If the thread cannot be created, the error is swallowed and the spawn still counts as
        // started.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (...) {
    }
    return {};
}

void launch_app(const app::AppConfig& config) {
    if (app_is_running(config)) return;
    const auto executable = common::current_executable();
    // A missing executable path is turned into the same failure status, so both cases reach one
    // report.
    const auto started = executable ? spawn_detached(*executable) : common::Status(common::fail(executable.error()));
    if (!started) common::report("Could not start " + config.product_name, started.error());
}

}  // namespace mcp
