// Who owns the other end of real loopback connections, as the kernel answers for each socket.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/peer.hpp"
#include "common/socket.hpp"
#include "support/other_user.hpp"

namespace {

common::Socket accept_one(const common::Socket& listener) {
    return common::Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

// A client socket of `family` connected to 127.0.0.1:port (as ::ffff:127.0.0.1 for IPv6, the
// way a dual-stack client reaches an IPv4 listener).
common::Socket connect_as(int family, std::uint16_t port) {
    common::Socket client(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (family == AF_INET) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    } else {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
        std::memcpy(&to.sin6_addr, mapped, sizeof mapped);
        EXPECT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    return client;
}

}  // namespace

TEST(Peer, ConnectionsOfThisUserAreTheirsInEitherFamily) {
    auto listener = common::listen_loopback(0);
    ASSERT_TRUE(listener);
    for (const int family : {AF_INET, AF_INET6}) {
        auto client = connect_as(family, common::local_port(listener->fd()));
        auto served = accept_one(*listener);
        EXPECT_EQ(common::peer_owner(served.fd()), ::geteuid()) << family;
        EXPECT_TRUE(common::peer_is_same_user(served.fd())) << family;
        EXPECT_EQ(common::listener_owner(client.fd()), ::geteuid()) << family;
        EXPECT_TRUE(common::listener_is_same_user(client.fd())) << family;
    }
}

TEST(Peer, AClosedPeerHasNoOwner) {
    // Closed normally the client's socket lingers without a process (shown as root); reset, it
    // is gone. Either way its owner cannot be established, even when this process is root.
    auto listener = common::listen_loopback(0);
    ASSERT_TRUE(listener);
    for (const bool reset : {false, true}) {
        auto client = connect_as(AF_INET, common::local_port(listener->fd()));
        auto served = accept_one(*listener);
        if (reset) {
            const linger abort{1, 0};
            ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        client = common::Socket();
        EXPECT_EQ(common::peer_owner(served.fd()), std::nullopt) << reset;
        EXPECT_FALSE(common::peer_is_same_user(served.fd())) << reset;
    }
}

TEST(Peer, ConnectionsAndListenersOfAnotherUserAreTheirs) {
    if (!testing_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
    auto listener = common::listen_loopback(0);
    ASSERT_TRUE(listener);
    const std::uint16_t ours = common::local_port(listener->fd());

    // The other user connects to us and holds the connection until we close it; then it serves
    // one connection on a listener of its own until we close that.
    testing_support::OtherUserChild other([ours](int out) {
        auto to_us = common::connect_loopback(ours, std::chrono::seconds(20));
        if (!to_us) ::_exit(4);
        char byte;
        (void)::recv(to_us->fd(), &byte, 1, 0);
        auto own = common::listen_loopback(0);
        if (!own) ::_exit(5);
        const std::string port = std::to_string(common::local_port(own->fd())) + "\n";
        if (::write(out, port.data(), port.size()) != static_cast<ssize_t>(port.size())) ::_exit(6);
        const common::Socket served(::accept(own->fd(), nullptr, nullptr));
        (void)::recv(served.fd(), &byte, 1, 0);
    });

    {
        auto served = accept_one(*listener);
        EXPECT_EQ(common::peer_owner(served.fd()), 65534u);
        EXPECT_FALSE(common::peer_is_same_user(served.fd()));
    }
    const auto port = other.read_until('\n');
    ASSERT_TRUE(port);
    {
        auto client = common::connect_loopback(static_cast<std::uint16_t>(std::stoi(*port)), std::chrono::seconds(20));
        ASSERT_TRUE(client);
        EXPECT_EQ(common::listener_owner(client->fd()), 65534u);
        EXPECT_FALSE(common::listener_is_same_user(client->fd()));
    }
    EXPECT_TRUE(other.finished());
}
