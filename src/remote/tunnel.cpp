/*
 * Builds the `ssh` command line from a profile, starts `ssh` as a tied child whose standard error
 * goes to an unnamed temp file, and polls until the forwarded socket appears, the child exits or
 * the readiness limit passes. `TunnelProcess` serializes `stop`, `exited` and `attach` under one
 * mutex. `reaped_` ensures the child is waited for only once, and `stopped_` makes `stop` run
 * once. Every early failure return drops the last owner of the new process record, so its
 * destructor kills the child and removes the folder.
 */
#include "remote/tunnel.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "common/fd.hpp"
#include "common/os_error.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "remote/tied_process.hpp"

namespace remote {
namespace {

// `ssh` expands '%' tokens in these paths; a doubled one stands for itself.
std::string escape_percent(std::string_view path) {
    // Example: "a%b" becomes "a%%b", which `ssh` reads back as "a%b".
    std::string out;
    for (char c : path) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

bool regular_file(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string exit_text(int status) {
    // A child killed by a signal gives "signal: N" with the signal number. A normal end gives for
    // instance "exit status: 255".
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "exit status: " + std::to_string(WEXITSTATUS(status));
}

common::Result<std::string> read_from_start(int fd) {
    // The child's copy of this descriptor shares the file offset, which sits at the end after
    // `ssh` wrote, so reading starts only after a rewind.
    if (::lseek(fd, 0, SEEK_SET) < 0) return common::fail(common::last_os_error());
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return common::fail(common::last_os_error());
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

void TunnelProcess::stop() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (!reaped_) {
        // ESRCH is not reported, since it only means there was no process left to signal.
        if (::kill(pid_, SIGKILL) < 0 && errno != ESRCH)
            std::fprintf(stderr, "Could not stop owned SQL SSH tunnel: %s\n", common::last_os_error().c_str());
        int status;
        pid_t done;
        // A blocking wait reaps the killed child, so neither a zombie nor a reusable pid is left
        // behind.
        do {
            done = ::waitpid(pid_, &status, 0);
        } while (done < 0 && errno == EINTR);
        if (done < 0)
            std::fprintf(stderr, "Could not reap owned SQL SSH tunnel: %s\n", common::last_os_error().c_str());
        reaped_ = true;
    }
    // The relay goes after the child, as the header promises, and the folder holding the socket is
    // removed last.
    relay_.reset();
    folder_.remove();
}

void TunnelProcess::attach(std::unique_ptr<TlsRelay> relay) {
    std::lock_guard lock(mutex_);
    relay_ = std::move(relay);
}

common::Result<std::uint16_t> Tunnel::start_relay() {
    auto relay = TlsRelay::start(socket_);
    if (!relay) return common::fail(relay.error());
    // The port is read before the relay is handed over to the process record.
    std::uint16_t port = (*relay)->port();
    process_->attach(std::move(*relay));
    return port;
}

common::Result<bool> TunnelProcess::exited(int& status) {
    std::lock_guard lock(mutex_);
    // Once reaped, the pid is never waited on again, since it may now belong to another process.
    // `status` is then left untouched.
    if (reaped_) return true;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return common::fail(common::last_os_error());
    // With WNOHANG, zero means the child is still running.
    if (done == 0) return false;
    reaped_ = true;
    return true;
}

common::Result<std::vector<std::string>> ssh_arguments(const Profile& profile, const std::string& socket) {
    const SshOptions& ssh = *profile.ssh;
    // `-F /dev/null` ignores the user's config file, `-N` runs no remote command and `-T` requests
    // no terminal.
    std::vector<std::string> args{"-F", "/dev/null", "-N", "-T"};
    for (const char* option : {"BatchMode=yes", "StrictHostKeyChecking=yes", "ExitOnForwardFailure=yes",
                               "ConnectTimeout=10", "ServerAliveInterval=15", "ServerAliveCountMax=2",
                               "ForwardAgent=no", "ClearAllForwardings=no"}) {
        args.push_back("-o");
        args.push_back(option);
    }
    args.insert(args.end(), {"-p", std::to_string(ssh.port), "-l", ssh.username});
    if (ssh.identity_file) {
        if (!regular_file(*ssh.identity_file)) return common::fail("The selected SSH private key is missing.");
        args.insert(args.end(), {"-i", escape_percent(*ssh.identity_file), "-o", "IdentitiesOnly=yes"});
    }
    if (ssh.known_hosts_file) {
        const std::string& path = *ssh.known_hosts_file;
        if (!regular_file(path)) return common::fail("The selected known_hosts file is missing.");
        // Quotes and line breaks are refused because the value is wrapped in double quotes inside
        // the option.
        if (path.find_first_of("\"\r\n") != std::string::npos)
            return common::fail("Choose a known_hosts path without quotes or line breaks.");
        args.insert(args.end(), {"-o", "UserKnownHostsFile=\"" + escape_percent(path) + "\""});
    }
    // An IPv6 literal must be bracketed, so "::1" with port 5432 becomes "[::1]:5432".
    std::string target = profile.host.find(':') != std::string::npos ? "[" + profile.host + "]" : profile.host;
    args.insert(args.end(), {"-L", socket + ":" + target + ":" + std::to_string(profile.port), ssh.host});
    return args;
}

common::Result<Tunnel> start_tunnel(const Profile& profile, const Limits& limits, TunnelList& live) {
    // The folder is the user's own (mode 0700): only this user reaches the forwarded socket.
    auto folder = HeldFolder::create("qvsql-ssh-", limits.temp);
    if (!folder) return common::fail(folder.error());
    // With PostgreSQL on port 5432 the socket is ".s.PGSQL.5432", the name libpq looks for when
    // given the folder as host and 5432 as port.
    std::string socket = folder->path().string() + "/" +
                         (profile.kind == "postgres" ? ".s.PGSQL." + std::to_string(profile.port) : "mysql.sock");

    // O_TMPFILE creates an unnamed file in the temp folder to collect `ssh`'s error text.
    common::Fd err(::open(limits.temp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!err) return common::fail(common::last_os_error());
    auto args = ssh_arguments(profile, socket);
    if (!args) return common::fail(args.error());
    // The copy is numbered at least 3 so the child's `dup2` onto descriptors 0 and 1 cannot
    // overwrite it before it is moved to 2.
    common::Fd child_err(::fcntl(err.get(), F_DUPFD_CLOEXEC, 3));
    if (!child_err) return common::fail(common::last_os_error());
    auto pid = spawn_tied("ssh", *args, child_err.get());
    if (!pid) return common::fail("Could not start OpenSSH: " + pid.error() + ". Install the system SSH client.");
    auto process = std::make_shared<TunnelProcess>(*pid, std::move(*folder));
    if (auto list = live.lock()) {
        // Expired entries are pruned on each start, so the list does not grow with ended tunnels.
        std::erase_if(**list, [](const auto& weak) { return weak.expired(); });
        (*list)->push_back(process);
    }
    // The tunnel is built before the wait so that a failure return releases the last owner, and
    // that release stops the child.
    Tunnel tunnel(process, socket);

    auto deadline = std::chrono::steady_clock::now() + limits.tunnel_ready;
    for (;;) {
        int status = 0;
        auto ended = process->exited(status);
        if (!ended) return common::fail(ended.error());
        if (*ended) {
            auto output = read_from_start(err.get());
            if (!output) return common::fail(output.error());
            return common::fail("SSH tunnel failed (" + exit_text(status) + "): " +
                                std::string(common::trim(common::lossy_utf8(*output))) +
                                " Verify the host key in your system known_hosts and unlock your key in the SSH "
                                "agent. Password prompts are not supported.");
        }
        struct stat info;
        // The socket appears only once `ssh` has set up the forward, because ExitOnForwardFailure
        // makes a failed forward end the child instead.
        if (::stat(socket.c_str(), &info) == 0) return tunnel;
        if (std::chrono::steady_clock::now() >= deadline)
            return common::fail("SSH tunnel timed out. Check the SSH host, user, key, and known_hosts.");
        // Pauses for `limits.poll` before checking the child and the socket again.
        std::this_thread::sleep_for(limits.poll);
    }
}

}  // namespace remote
