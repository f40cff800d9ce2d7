#pragma once
// A loopback port chosen by the kernel and held by a socket that is bound but never listens.
// A listener that binds with SO_REUSEADDR, as this socket does, can take it (the AI-app endpoint
// does); a bind to port 0 or an outgoing connection elsewhere cannot, as they could a port that
// was found free and let go. Until a listener takes it, connecting to it is refused.
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/os_error.hpp"
#include "common/result.hpp"
#include "common/socket.hpp"

namespace testing_support {

inline common::Result<common::Socket> reserve_port() {
    common::Socket reserved(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!reserved || ::setsockopt(reserved.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(reserved.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return common::fail(common::last_os_error());
    return reserved;
}

}  // namespace testing_support
