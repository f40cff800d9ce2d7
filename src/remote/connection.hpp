#pragma once
// Open database connections, what opening one takes, and the handle that lets a second
// connection cancel a running statement.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "remote/profile.hpp"
#include "remote/wait.hpp"

struct pg_conn;
struct st_mysql;

namespace remote {

// Both close at once, without the protocol's goodbye: the socket is shut down first, so
// nothing can wait on a server that no longer answers.
struct PgClose {
    void operator()(pg_conn* conn) const;
};
struct MyClose {
    void operator()(st_mysql* conn) const;
};
using PgConnection = std::unique_ptr<pg_conn, PgClose>;
using MyConnection = std::unique_ptr<st_mysql, MyClose>;
using Connection = std::variant<PgConnection, MyConnection>;

// Everything a connection to the profile's server is opened with, password included; kept by
// the cancel handle so a second connection takes the same route. The password is wiped when
// this goes away.
struct ConnectOptions {
    std::string kind;  // "postgres" or "mysql"
    std::string host;  // the name TLS verifies
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;
    bool tls = false;
    std::optional<std::string> ca_file;  // named in messages only; never handed to a client
    // With TLS and a CA file: the certificates to trust, read from it once (for PostgreSQL
    // behind the system's own). Each connect hands its client a private copy.
    std::shared_ptr<const std::string> roots;
    // Through a tunnel: PostgreSQL's socket folder or MySQL's socket path.
    std::optional<std::string> socket;
    // TLS through a tunnel: the loopback relay the connection dials instead of the socket, and
    // for MySQL the SHA-1 fingerprint of the certificate the relay's pre-check verified.
    std::optional<std::uint16_t> relay_port;
    std::string pinned_sha1;

    ConnectOptions() = default;
    ConnectOptions(const ConnectOptions&) = default;
    ConnectOptions& operator=(const ConnectOptions&) = default;
    ~ConnectOptions();
};

struct CancelConnection {
    ConnectOptions options;
    // PostgreSQL's backend process id or MySQL's connection id.
    std::variant<std::int32_t, std::uint64_t> id;
};

struct Connected {
    Connection connection;
    CancelConnection cancel;
    // MySQL: the session's sql_mode holds ANSI_QUOTES, so "..." names an identifier.
    bool ansi_quotes = false;
};

inline constexpr const char* kConnectTimedOut =
    "Database connection timed out. Check the host, network, TLS, and SSH destination.";

class Tunnel;

// Opens the profile's connection (through the tunnel's socket when there is one), settles a MySQL
// session's character sets and modes, and reads its server-side id, all before `deadline`; the
// messages are the user's.
common::Result<Connected> connect(const Profile& profile, std::string_view password, Tunnel* tunnel,
                                  Deadline deadline);

// Opens a connection with `options` under `deadline`; failures carry the client's own text.
Attempt<Connection> open(const ConnectOptions& options, Deadline deadline);
// One row of a result in text form, decoded as UTF-8 with invalid bytes replaced; no value is
// SQL NULL.
using TextRow = std::vector<std::optional<std::string>>;
// A statement's rows, or nothing for a statement without a result set.
using Rows = std::optional<std::vector<TextRow>>;

// Runs one statement, outside any transaction of its own, and collects all its rows.
// `parameter`, when given, is bound as PostgreSQL's $1.
Attempt<Rows> query_rows(Connection& connection, const std::string& sql, Deadline deadline,
                         const std::optional<std::string>& parameter = std::nullopt);
// As `query_rows` for a statement of one value: its text, or nothing without a result set.
Attempt<std::optional<std::string>> query_value(Connection& connection, const std::string& sql, Deadline deadline,
                                 const std::optional<std::string>& parameter = std::nullopt);

}  // namespace remote
