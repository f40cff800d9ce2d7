#pragma once
// Which local user owns the other end of a loopback TCP connection. The kernel is asked about
// that one socket through its socket-diagnostics netlink interface, so the answer costs the
// same however many sockets the machine holds. Only the user running the app may talk to its
// endpoint, its sign-in listener or its TLS relays, and the relay talks only to that user's
// endpoint.
#include <sys/types.h>

#include <optional>

namespace common {

// The owner of the socket at the other end of the connected socket `fd`. Nothing when no owner
// can be established: that socket is gone, or no process holds it any more (a socket closed by
// its process lingers in the kernel without an owner, and shows as root).
std::optional<uid_t> peer_owner(int fd);

// The owner of the listener that the connected socket `fd` reached, by the address and port it
// listens on; nothing when there is none.
std::optional<uid_t> listener_owner(int fd);

// True when the peer of the connected socket belongs to the effective user of this process.
bool peer_is_same_user(int fd);

// True when the listener that the connected socket reached belongs to the effective user of
// this process.
bool listener_is_same_user(int fd);

}  // namespace common
