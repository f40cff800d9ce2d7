#include "common/peer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <string>

#include "common/unicode.hpp"

namespace common {
namespace {

template <class T>
bool parse_hex(std::string_view text, T& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" (IPv4) or "0000000000000000FFFF00000100007F:1F90" (IPv6) as the kernel
// prints them: the raw address words, then the port.
bool parse_address(std::string_view text, Address& out) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !parse_hex(text.substr(colon + 1), out.port)) return false;
    const std::string_view ip = text.substr(0, colon);
    if (ip.size() == 8) {
        std::uint32_t word = 0;
        if (!parse_hex(ip, word)) return false;
        out = ipv4_address(word, out.port);
        return true;
    }
    if (ip.size() != 32) return false;
    for (std::size_t i = 0; i < out.words.size(); ++i)
        if (!parse_hex(ip.substr(i * 8, 8), out.words[i])) return false;
    return true;
}

std::optional<Address> address_of(int fd, bool peer) {
    sockaddr_storage storage{};
    socklen_t len = sizeof storage;
    auto* addr = reinterpret_cast<sockaddr*>(&storage);
    if ((peer ? ::getpeername(fd, addr, &len) : ::getsockname(fd, addr, &len)) != 0) return std::nullopt;
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        return ipv4_address(v4.sin_addr.s_addr, ntohs(v4.sin_port));
    }
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        Address out;
        std::memcpy(out.words.data(), &v6.sin6_addr, sizeof out.words);
        out.port = ntohs(v6.sin6_port);
        return out;
    }
    return std::nullopt;
}

// The uid of a table row when it is the connection from `local` to `remote`.
std::optional<uid_t> owner_in_row(std::string_view row, const Address& local, const Address& remote) {
    const auto fields = common::split_whitespace(row);
    if (fields.size() < 8) return std::nullopt;
    Address row_local, row_remote;
    if (!parse_address(fields[1], row_local) || !parse_address(fields[2], row_remote)) return std::nullopt;
    if (row_local != local || row_remote != remote) return std::nullopt;
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (error != std::errc() || end != fields[7].data() + fields[7].size()) return std::nullopt;
    return uid;
}

// Read a row at a time: every connection thread looks, and a machine may hold many sockets.
std::optional<uid_t> owner_in_file(const char* path, const Address& local, const Address& remote) {
    std::ifstream file(path, std::ios::binary);
    for (std::string row; std::getline(file, row);)
        if (const auto owner = owner_in_row(row, local, remote)) return owner;
    return std::nullopt;
}

}  // namespace

Address ipv4_address(std::uint32_t ip, std::uint16_t port) {
    return Address{{0, 0, htonl(0xFFFF), ip}, port};
}

std::optional<uid_t> owner_in_table(std::string_view table, const Address& local, const Address& remote) {
    while (!table.empty()) {
        const std::size_t eol = table.find('\n');
        if (const auto owner = owner_in_row(table.substr(0, eol), local, remote)) return owner;
        table = eol == std::string_view::npos ? std::string_view() : table.substr(eol + 1);
    }
    return std::nullopt;
}

bool peer_is_same_user(int fd) {
    const auto ours = address_of(fd, false);
    const auto theirs = address_of(fd, true);
    if (!ours || !theirs) return false;
    // The client's socket sits in the table of its own family, whatever ours is: a dual-stack
    // client reaching our IPv4 listener is listed among the IPv6 sockets.
    auto owner = owner_in_file("/proc/net/tcp", *theirs, *ours);
    if (!owner) owner = owner_in_file("/proc/net/tcp6", *theirs, *ours);
    return owner && *owner == ::geteuid();
}

}  // namespace common
