#pragma once
// The engine halves of `open` and `query_value` (connection.cpp picks one by kind).
#include "remote/connection.hpp"

namespace remote::clients {

Attempt<Connection> open_postgres(const ConnectOptions& options, Deadline deadline);
Attempt<std::optional<std::string>> postgres_value(pg_conn* conn, const std::string& sql, Deadline deadline,
                                    const std::optional<std::string>& parameter);

Attempt<Connection> open_mysql(const ConnectOptions& options, Deadline deadline);
Attempt<std::optional<std::string>> mysql_value(st_mysql* conn, const std::string& sql, Deadline deadline);

}  // namespace remote::clients
