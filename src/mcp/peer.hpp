#pragma once
// Which local user owns the other end of a loopback connection, read from the kernel's TCP
// socket table: only the user running the app may talk to its endpoint.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace mcp {

struct Address {
    std::uint32_t ip = 0;  // as stored in sockaddr_in (network order in memory)
    std::uint16_t port = 0;  // host order
};

// The uid column of the row of an IPv4 table ("/proc/net/tcp" text) whose local address is
// `local` and whose remote address is `remote`.
std::optional<uid_t> owner_in_table(std::string_view table, Address local, Address remote);

// True when the peer of the connected socket belongs to the effective user of this process.
bool peer_is_same_user(int fd);

}  // namespace mcp
