/*
 * Builds connect requests for the PostgreSQL and MariaDB servers the fixture started, taking port,
 * user, database and password from the values in `Servers`, with loopback, disabled TLS and no CA
 * by default.
 */
#pragma once
// Connect requests for the fixture's PostgreSQL and MariaDB servers.
#include <optional>
#include <string>

#include "remote/profile.hpp"
#include "support/servers.hpp"

namespace testing_support {

inline remote::ConnectRequest postgres(std::string host = "127.0.0.1", std::string tls = "disabled",
                                       std::optional<std::string> ca = std::nullopt) {
    // Read once per process; throws when QVSQL_SERVERS_ENV is unset or a key is missing.
    const auto& s = Servers::get();
    remote::ConnectRequest r;
    // PostgreSQL always connects to database "postgres", while MariaDB takes MY_DATABASE from `s`.
    r.profile = {"pg", "postgres", std::move(host), s.port("PG_PORT"), s["PG_USER"], "postgres", std::move(tls),
                 std::move(ca), std::nullopt};
    r.password = s["PG_PASSWORD"];
    return r;
}

// For the MariaDB that `s` describes; `mysql` below is the fixture's.
inline remote::ConnectRequest mysql_on(const Servers& s, std::string host = "127.0.0.1", std::string tls = "disabled",
                                       std::optional<std::string> ca = std::nullopt) {
    remote::ConnectRequest r;
    r.profile = {"my", "mysql", std::move(host), s.port("MY_PORT"), s["MY_USER"], s["MY_DATABASE"], std::move(tls),
                 std::move(ca), std::nullopt};
    r.password = s["MY_PASSWORD"];
    return r;
}

inline remote::ConnectRequest mysql(std::string host = "127.0.0.1", std::string tls = "disabled",
                                    std::optional<std::string> ca = std::nullopt) {
    // The same request built against the shared fixture's servers.
    return mysql_on(Servers::get(), std::move(host), std::move(tls), std::move(ca));
}

}  // namespace testing_support
