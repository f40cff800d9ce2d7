#pragma once
// SSH tunnels: the system `ssh` forwarding the database port to a Unix socket in a fresh
// folder. A tunnel lives as long as the session that owns it; the shutdown reaches it even
// while a running query holds that session, through the process record every tunnel shares
// with the workspace's list of live tunnels.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "config/remote_limits.hpp"
#include "remote/profile.hpp"
#include "remote/temp_folder.hpp"
#include "remote/tls_relay.hpp"

namespace remote {

// The running `ssh` child and its socket folder. `stop` kills and reaps the child and removes
// the folder, once; it never fails (a failure to stop or reap is written to standard error).
class TunnelProcess {
public:
    TunnelProcess(pid_t pid, HeldFolder folder) : pid_(pid), folder_(std::move(folder)) {}
    TunnelProcess(const TunnelProcess&) = delete;
    TunnelProcess& operator=(const TunnelProcess&) = delete;
    ~TunnelProcess() { stop(); }

    void stop();
    // Whether the child has exited; fills `status` with its wait status then.
    common::Result<bool> exited(int& status);
    pid_t pid() const { return pid_; }
    const std::filesystem::path& folder() const { return folder_.path(); }
    // The relay is stopped right after the child, whose end frees every relayed connection.
    void attach(std::unique_ptr<TlsRelay> relay);

private:
    std::mutex mutex_;
    std::unique_ptr<TlsRelay> relay_;
    pid_t pid_;
    bool reaped_ = false;
    bool stopped_ = false;
    HeldFolder folder_;
};

using TunnelList = common::Guarded<std::vector<std::weak_ptr<TunnelProcess>>>;

// Owns its process record; the last owner's release stops the child.
class Tunnel {
public:
    Tunnel(std::shared_ptr<TunnelProcess> process, std::string socket)
        : process_(std::move(process)), socket_(std::move(socket)) {}
    // The forwarded socket: PostgreSQL's ".s.PGSQL.<port>" or "mysql.sock" in the folder.
    const std::string& socket() const { return socket_; }
    const std::filesystem::path& folder() const { return process_->folder(); }
    // Puts a TLS relay in front of the socket for the tunnel's life; its loopback port.
    common::Result<std::uint16_t> start_relay();

private:
    std::shared_ptr<TunnelProcess> process_;
    std::string socket_;
};

// The `ssh` arguments after the program name, for a tunnel to `socket`. Checks the key and
// known_hosts files as the table requires; fails with the user's message.
common::Result<std::vector<std::string>> ssh_arguments(const Profile& profile, const std::string& socket);

// Starts `ssh` and waits until its socket exists, the child ends, or the readiness limit
// passes. The new process is added to `live` so a shutdown can stop it.
common::Result<Tunnel> start_tunnel(const Profile& profile, const Limits& limits, TunnelList& live);

}  // namespace remote
