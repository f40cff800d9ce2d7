/*
 * Decides whether the other end of a loopback TCP socket runs as this process's effective user. It
 * takes both ends' IPv4 addresses from the socket, reads the kernel's TCP table and finds the
 * peer's own row, whose local end is our remote end. It then compares that row's uid with geteuid,
 * and any failure on the way answers no.
 */
#include "mcp/peer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "common/unicode.hpp"

namespace mcp {
namespace {

template <class T>
bool parse_hex(std::string_view text, T& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    // Only a fully consumed, in-range hex field counts: empty text, trailing characters or a value
    // too large for T all fail.
    return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" as the kernel prints it: the raw address word, then the port.
bool parse_address(std::string_view text, Address& out) {
    const std::size_t colon = text.find(':');
    return colon != std::string_view::npos && parse_hex(text.substr(0, colon), out.ip) &&
           parse_hex(text.substr(colon + 1), out.port);
}

bool same(Address a, Address b) { return a.ip == b.ip && a.port == b.port; }

std::optional<Address> address_of(int fd, bool peer) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // A non-IPv4 socket, IPv6 included, yields no address, so peer_is_same_user refuses it.
    if (rc != 0 || addr.sin_family != AF_INET) return std::nullopt;
    return Address{addr.sin_addr.s_addr, ntohs(addr.sin_port)};
}

}  // namespace

std::optional<uid_t> owner_in_table(std::string_view table, Address local, Address remote) {
    while (!table.empty()) {
        const std::size_t eol = table.find('\n');
        const std::string_view line = table.substr(0, eol);
        table = eol == std::string_view::npos ? std::string_view() : table.substr(eol + 1);
        const auto fields = common::split_whitespace(line);
        // The eighth column is the uid. The heading row also has eight or more columns, but its
        // column titles then fail parse_address.
        if (fields.size() < 8) continue;
        Address row_local, row_remote;
        if (!parse_address(fields[1], row_local) || !parse_address(fields[2], row_remote)) continue;
        if (!same(row_local, local) || !same(row_remote, remote)) continue;
        uid_t uid = 0;
        const auto [end, error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
        // The first matching row decides: a malformed uid there gives no owner, and later rows are
        // not tried.
        if (error != std::errc() || end != fields[7].data() + fields[7].size()) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

bool peer_is_same_user(int fd) {
    const auto ours = address_of(fd, false);
    const auto theirs = address_of(fd, true);
    if (!ours || !theirs) return false;
    std::ifstream file("/proc/net/tcp", std::ios::binary);
    if (!file) return false;
    const std::string table{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The peer's row lists the peer's address as local, so theirs is passed first and ours second.
    const auto owner = owner_in_table(table, *theirs, *ours);
    return owner && *owner == ::geteuid();
}

}  // namespace mcp
