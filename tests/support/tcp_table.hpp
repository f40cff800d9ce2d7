#pragma once
// Loopback TCP connections as the kernel's IPv4 table (/proc/net/tcp) shows them: a way to see
// that a server in this or another process has read what a client sent, without asking it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testing_support {

struct TcpEntry {
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    bool established = false;
    std::size_t unread = 0;  // received bytes the owner has not read yet
};

// Calls `visit` with every IPv4 entry.
template <class Visit>
void each_tcp_entry(Visit&& visit) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        auto port = [](const std::string& address) {
            return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        visit(TcpEntry{port(local), port(remote), state == "01",
                       std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16)});
    }
}

// Established connections accepted on `port` whose received bytes have all been read.
inline std::size_t drained_connections(std::uint16_t port) {
    std::size_t count = 0;
    each_tcp_entry([&](const TcpEntry& e) { count += e.established && e.local_port == port && e.unread == 0; });
    return count;
}

// Whether the server end of the loopback connection `fd` has read every byte sent on it: bytes
// still queued, before or after the server accepted the connection, make it false.
inline bool peer_read_everything(int fd) {
    auto port_of = [](auto get, int socket) -> std::optional<std::uint16_t> {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (get(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
        return ntohs(address.sin_port);
    };
    const auto ours = port_of(::getsockname, fd), theirs = port_of(::getpeername, fd);
    if (!ours || !theirs) return false;
    bool read = false;
    each_tcp_entry([&](const TcpEntry& e) {
        if (e.established && e.local_port == *theirs && e.remote_port == *ours) read = e.unread == 0;
    });
    return read;
}

}  // namespace testing_support
