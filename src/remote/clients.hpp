#pragma once
// The engine halves of `open` and `query_rows` (connection.cpp picks one by kind).
#include "remote/connection.hpp"

namespace remote::clients {

Attempt<Connection> open_postgres(const ConnectOptions& options, Deadline deadline);
Attempt<Rows> postgres_rows(pg_conn* conn, const std::string& sql, Deadline deadline,
                            const std::optional<std::string>& parameter);

Attempt<Connection> open_mysql(const ConnectOptions& options, Deadline deadline);
Attempt<Rows> mysql_rows(st_mysql* conn, const std::string& sql, Deadline deadline);

}  // namespace remote::clients
