#pragma once
// Which local user owns the other end of a loopback connection, read from the kernel's TCP
// socket tables: only the user running the app may talk to its endpoint or its TLS relays.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

// An endpoint of a TCP connection in IPv6 form, so that a client's dual-stack socket
// (listed in "/proc/net/tcp6" as ::ffff:a.b.c.d) and a plain IPv4 one compare alike.
struct Address {
    std::array<std::uint32_t, 4> words{};  // the address's four words as stored in memory
    std::uint16_t port = 0;                // host order

    bool operator==(const Address&) const = default;
};

// The IPv4-mapped form of an IPv4 address (`ip` as stored in sockaddr_in, network order).
Address ipv4_address(std::uint32_t ip, std::uint16_t port);

// The uid column of the row of a kernel TCP table ("/proc/net/tcp" or "/proc/net/tcp6" text)
// whose local address is `local` and whose remote address is `remote`.
std::optional<uid_t> owner_in_table(std::string_view table, const Address& local, const Address& remote);

// True when the peer of the connected socket belongs to the effective user of this process.
bool peer_is_same_user(int fd);

}  // namespace common
