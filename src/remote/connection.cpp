/*
 * Dispatches opening and querying to the engine's client, chosen by the kind text or by the
 * variant's held type. Closes connections by shutting the socket before the client frees them,
 * wipes the password when options die, and narrows a result to a single value.
 */
#include "remote/connection.hpp"

#include <libpq-fe.h>
#include <mysql.h>
#include <sys/socket.h>

#include "common/crypto.hpp"
#include "remote/clients.hpp"

namespace remote {

void PgClose::operator()(pg_conn* conn) const {
    if (int fd = PQsocket(conn); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    PQfinish(conn);
}

void MyClose::operator()(st_mysql* conn) const {
    if (auto fd = mysql_get_socket(conn); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    mysql_close(conn);
}

ConnectOptions::~ConnectOptions() { common::wipe(password); }

Attempt<Connection> open(const ConnectOptions& options, Deadline deadline) {
    // Any kind other than "postgres" goes to the MySQL client.
    return options.kind == "postgres" ? clients::open_postgres(options, deadline) : clients::open_mysql(options, deadline);
}

Attempt<Rows> query_rows(Connection& connection, const std::string& sql, Deadline deadline,
                         const std::optional<std::string>& parameter) {
    if (auto* pg = std::get_if<PgConnection>(&connection))
        return clients::postgres_rows(pg->get(), sql, deadline, parameter);
    // The parameter is not passed to MySQL.
    return clients::mysql_rows(std::get<MyConnection>(connection).get(), sql, deadline);
}

Attempt<std::optional<std::string>> query_value(Connection& connection, const std::string& sql, Deadline deadline,
                                 const std::optional<std::string>& parameter) {
    auto rows = query_rows(connection, sql, deadline, parameter);
    if (!rows) return std::unexpected(rows.error());
    if (!*rows) return std::optional<std::string>();
    // The result must be exactly one row with one non-NULL value; zero rows, two columns or a NULL
    // all give "unexpected result shape".
    if ((*rows)->size() != 1 || (**rows)[0].size() != 1 || !(**rows)[0][0]) return failure("unexpected result shape");
    return std::optional<std::string>(*(**rows)[0][0]);
}

}  // namespace remote
