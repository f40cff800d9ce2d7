/*
 * Checks a connect request using byte limits and allowed character sets, in a fixed order: the
 * engine and TLS mode, the name, username and database text, then the database host and port, then
 * the SSH host, port and username when SSH is set, and last the password length. `check_request`
 * returns at the first failure, so only one message is ever shown.
 */
#include "remote/checks.hpp"

#include "common/unicode.hpp"

namespace remote {
namespace {

// These limits count bytes, so 128 two-byte UTF-8 characters already reach the 256 limit.
constexpr std::size_t kMaxTextBytes = 256;
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxPasswordBytes = 4096;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Non-blank once trimmed, at most 256 bytes as typed, no NUL. The value itself stays untrimmed.
bool plain_text(std::string_view text) {
    // Trimming is used only for the blank test: "  db " passes and keeps its spaces, while "   "
    // fails.
    return !common::trim(text).empty() && text.size() <= kMaxTextBytes && text.find('\0') == std::string_view::npos;
}

bool ssh_username(std::string_view name) {
    if (name.empty() || name.front() == '-') return false;
    for (char c : name)
        if (!ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

}  // namespace

common::Status validate_host(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostBytes || host.front() == '-') return common::fail(kBadHost);
    for (char c : host)
        if (!ascii_alnum(c) && c != '.' && c != '-' && c != ':') return common::fail(kBadHost);
    return {};
}

common::Status check_request(const ConnectRequest& request) {
    const Profile& p = request.profile;
    if ((p.kind != "postgres" && p.kind != "mysql") || (p.tls != "verify" && p.tls != "disabled"))
        return common::fail("Choose PostgreSQL/MySQL and verified TLS or explicitly disabled TLS.");
    if (!plain_text(p.name) || !plain_text(p.username) || !plain_text(p.database))
        return common::fail("Enter a connection name, database, and username (up to 256 characters).");
    if (auto ok = validate_host(p.host); !ok) return ok;
    // Only zero is refused here.
    if (p.port == 0) return common::fail("Database port must be between 1 and 65535.");
    if (p.ssh) {
        if (auto ok = validate_host(p.ssh->host); !ok) return ok;
        if (p.ssh->port == 0 || !ssh_username(p.ssh->username))
            return common::fail("Enter a valid SSH username and port.");
    }
    // Only the password's length is checked; a blank password passes.
    if (request.password.size() > kMaxPasswordBytes) return common::fail("Database password is too long.");
    return {};
}

}  // namespace remote
