// Opening a session's connection: the options from the profile, the trusted roots for TLS, the
// connection itself and the server-side id that cancellation needs later.
#include <charconv>

#include "remote/connection.hpp"
#include "remote/mysql_session.hpp"
#include "remote/mysql_tls_check.hpp"
#include "remote/trusted_roots.hpp"
#include "remote/tunnel.hpp"

namespace remote {
namespace {

// Accepts the text only if all of it is a single number: "123" gives 123, while "123 ", "" or a
// value out of T's range gives nothing.
template <class T>
std::optional<T> parse_id(const std::string& text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

common::Result<Connected> connect(const Profile& profile, std::string_view password, Tunnel* tunnel,
                                  Deadline deadline) {
    bool postgres = profile.kind == "postgres";
    if (!postgres && profile.kind != "mysql") return common::fail("Unsupported database type.");
    const std::string engine = postgres ? "PostgreSQL" : "MySQL";
    ConnectOptions o;
    o.kind = profile.kind;
    o.host = profile.host;
    o.port = profile.port;
    o.user = profile.username;
    o.password = password;
    o.database = profile.database;
    o.tls = profile.tls == "verify";
    o.ca_file = profile.ca_file;
    // The CA file is read only for verified TLS. PostgreSQL trusts the file's certificates
    // together with the system roots, while MySQL trusts the file's alone. The result is shared so
    // that copies kept for cancellation do not read the file again.
    if (o.tls && o.ca_file) {
        auto ca = read_ca_file(*o.ca_file);
        if (!ca) return common::fail(engine + " connection failed: " + ca.error());
        o.roots = std::make_shared<const std::string>(postgres ? with_system_roots(*ca) : std::move(*ca));
    }
    // PostgreSQL is given the tunnel's socket folder and MySQL its socket path.
    if (tunnel) o.socket = postgres ? tunnel->folder().string() : tunnel->socket();
    if (tunnel && o.tls) {
        // Verified TLS through a tunnel runs over a relay of this session's own, never the socket.
        auto port = tunnel->start_relay();
        if (!port) return common::fail(engine + " connection failed: " + port.error());
        o.relay_port = *port;
    }
    // MySQL through a relay first fetches the server's certificate fingerprint under the same
    // deadline, and the connection then pins that SHA-1.
    if (o.tls && o.relay_port && !postgres) {
        auto pinned = mysql_tls_fingerprint(o, deadline);
        if (!pinned) {
            if (pinned.error().timed_out) return common::fail(kConnectTimedOut);
            return common::fail(engine + " connection failed: " + pinned.error().text);
        }
        o.pinned_sha1 = std::move(*pinned);
    }
    auto conn = open(o, deadline);
    // A timeout gives the fixed timeout message; any other failure gives the client's text
    // prefixed with the engine name.
    if (!conn) {
        if (conn.error().timed_out) return common::fail(kConnectTimedOut);
        return common::fail(engine + " connection failed: " + conn.error().text);
    }
    bool ansi_quotes = false;
    if (!postgres) {
        // Settling the session reports whether its sql_mode holds ANSI_QUOTES.
        auto modes = settle_mysql_session(*conn, deadline);
        if (!modes) {
            if (modes.error().timed_out) return common::fail(kConnectTimedOut);
            return common::fail(engine + " connection failed: " + modes.error().text);
        }
        ansi_quotes = *modes;
    }
    auto id = query_value(*conn, postgres ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()", deadline);
    const std::string init_failed = "Could not initialize " + engine + " cancellation: ";
    if (!id) return common::fail(id.error().timed_out ? kConnectTimedOut : init_failed + id.error().text);
    // An empty answer means the id query produced no result set.
    if (!*id) return common::fail(init_failed + "the id query returned no rows");
    // `o` is moved into the cancel handle and is not used after this. The id starts as an int32
    // zero and is replaced below: an int32 process id for PostgreSQL and a uint64 connection id
    // for MySQL.
    CancelConnection cancel{std::move(o), std::int32_t{0}};
    if (postgres) {
        auto pid = parse_id<std::int32_t>(**id);
        if (!pid) return common::fail(init_failed + "unexpected backend process id " + **id);
        cancel.id = *pid;
    } else {
        auto number = parse_id<std::uint64_t>(**id);
        if (!number) return common::fail(init_failed + "unexpected connection id " + **id);
        cancel.id = *number;
    }
    return Connected{std::move(*conn), std::move(cancel), ansi_quotes};
}

}  // namespace remote
