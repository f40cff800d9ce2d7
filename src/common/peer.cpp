#include "common/peer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/fd.hpp"

namespace common {
namespace {

// One end of a TCP connection as the kernel's socket ids hold it: address words and port in
// network order.
struct Endpoint {
    int family = AF_UNSPEC;
    std::array<std::uint32_t, 4> address{};
    std::uint16_t port = 0;
};

std::optional<Endpoint> endpoint_of(int fd, bool peer) {
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    auto* addr = reinterpret_cast<sockaddr*>(&storage);
    if ((peer ? ::getpeername(fd, addr, &len) : ::getsockname(fd, addr, &len)) != 0) return std::nullopt;
    Endpoint out;
    out.family = storage.ss_family;
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        out.address[0] = v4.sin_addr.s_addr;
        out.port = v4.sin_port;
        return out;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        out.port = v6.sin6_port;
        // A dual-stack socket speaking IPv4 (::ffff:a.b.c.d) reaches IPv4 listeners, which
        // only an IPv4 lookup finds.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            out.family = AF_INET;
            std::memcpy(out.address.data(), &v6.sin6_addr.s6_addr[12], sizeof out.address[0]);
            return out;
        }
        std::memcpy(out.address.data(), &v6.sin6_addr, sizeof out.address);
        return out;
    }
    return std::nullopt;
}

// The owner of the TCP socket whose own end is `local` and whose other end is `remote` (an
// empty `remote` asks for the listener on `local`). The kernel looks up exactly that socket,
// whatever its family: a dual-stack socket speaking IPv4 is found by its IPv4 addresses.
std::optional<uid_t> owner_of(int family, const Endpoint& local, const Endpoint& remote) {
    const Fd link(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!link) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = local.port;
    request.body.id.idiag_dport = remote.port;
    std::memcpy(request.body.id.idiag_src, local.address.data(), sizeof request.body.id.idiag_src);
    std::memcpy(request.body.id.idiag_dst, remote.address.data(), sizeof request.body.id.idiag_dst);
    request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(link.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return std::nullopt;
    // The kernel answers while it takes the request, so the answer is there already.
    alignas(nlmsghdr) char reply[1024];
    ssize_t got;
    do {
        got = ::recv(link.get(), reply, sizeof reply, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (!NLMSG_OK(header, static_cast<std::uint32_t>(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // No inode: no process holds the socket, and the uid the kernel gives is not an owner's.
    if (socket->idiag_inode == 0) return std::nullopt;
    return static_cast<uid_t>(socket->idiag_uid);
}

}  // namespace

std::optional<uid_t> peer_owner(int fd) {
    const auto ours = endpoint_of(fd, false);
    const auto theirs = endpoint_of(fd, true);
    if (!ours || !theirs) return std::nullopt;
    return owner_of(ours->family, *theirs, *ours);
}

std::optional<uid_t> listener_owner(int fd) {
    const auto theirs = endpoint_of(fd, true);
    if (!theirs) return std::nullopt;
    return owner_of(theirs->family, *theirs, Endpoint{theirs->family, {}, 0});
}

bool peer_is_same_user(int fd) { return peer_owner(fd) == ::geteuid(); }

bool listener_is_same_user(int fd) { return listener_owner(fd) == ::geteuid(); }

}  // namespace common
