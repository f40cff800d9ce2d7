#pragma once
// A loopback TCP relay in front of an SSH tunnel's Unix socket. TLS through the tunnel needs
// it: over a Unix socket libpq sends no TLS at all, and libmariadb checks the name "localhost",
// so with verified TLS the database clients dial this relay instead and verify the profile's
// host end to end. Only peers of this same local user are let through. It lives as long as the
// session's tunnel.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace remote {

class TlsRelay {
public:
    static common::Result<std::unique_ptr<TlsRelay>> start(std::string socket);
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;
    // Closes the listener and every relayed connection, and waits for their threads.
    ~TlsRelay();

    std::uint16_t port() const { return port_; }

private:
    TlsRelay(int listener, std::uint16_t port, int wake, std::string socket);
    void accept_loop();
    void pump(int client);

    int listener_;
    std::uint16_t port_;
    int wake_;  // an eventfd that ends every wait at once
    std::string socket_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::set<int> open_;  // relayed sockets, shut down at the end so no thread stays blocked
    std::thread acceptor_;
};

}  // namespace remote
