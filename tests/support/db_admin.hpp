#pragma once
// Administrators' connections to the fixture's servers over their own sockets, for what the
// tests do behind the workspace's back. Tests run in parallel against one server, so each works
// in a database of its own.
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "support/servers.hpp"

namespace testing_support {

struct Admin {
    PGconn* conn;
    explicit Admin(const std::string& database = "postgres") {
        const auto& s = Servers::get();
        std::string info = "host=" + s["PG_SOCKET_DIR"] + " port=" + s["PG_PORT"] + " user=postgres dbname=" + database +
                           " password=" + s["PG_PASSWORD"];
        conn = PQconnectdb(info.c_str());
    }
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;
    ~Admin() { PQfinish(conn); }
    std::string value(const std::string& sql) {
        PGresult* r = PQexec(conn, sql.c_str());
        std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) ? PQgetvalue(r, 0, 0) : PQerrorMessage(conn);
        PQclear(r);
        return out;
    }
    // Runs statements that return no rows; a failure throws with the server's message.
    void exec(const std::string& sql) {
        PGresult* r = PQexec(conn, sql.c_str());
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) throw std::runtime_error(PQerrorMessage(conn));
    }
    std::string database() {
        static int next = 0;
        std::string name = "qv_" + std::to_string(::getpid()) + "_" + std::to_string(next++);
        PQclear(PQexec(conn, ("CREATE DATABASE " + name).c_str()));
        return name;
    }
    int sessions(const std::string& database) {
        return std::stoi(value("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Quorvane SQL' "
                               "AND datname = '" + database + "'"));
    }
};

// MariaDB's root, who logs in over the socket as the system's root user.
struct MysqlAdmin {
    MYSQL* conn = mysql_init(nullptr);
    explicit MysqlAdmin(const Servers& s = Servers::get()) {
        if (!mysql_real_connect(conn, "localhost", "root", nullptr, nullptr, 0, s["MY_SOCKET"].c_str(),
                                CLIENT_MULTI_STATEMENTS))
            throw std::runtime_error(mysql_error(conn));
    }
    MysqlAdmin(const MysqlAdmin&) = delete;
    MysqlAdmin& operator=(const MysqlAdmin&) = delete;
    ~MysqlAdmin() { mysql_close(conn); }
    // The first value of a query's first row, "NULL" for a null, or the server's message.
    std::string value(const std::string& sql) {
        if (mysql_query(conn, sql.c_str())) return mysql_error(conn);
        MYSQL_RES* r = mysql_store_result(conn);
        if (!r) return mysql_error(conn);
        MYSQL_ROW row = mysql_fetch_row(r);
        std::string out = row && row[0] ? row[0] : "NULL";
        mysql_free_result(r);
        return out;
    }
    // Runs statements separated by ";"; a failure throws with the server's message.
    void exec(const std::string& sql) {
        int rc = mysql_query(conn, sql.c_str());
        do {
            if (rc) throw std::runtime_error(mysql_error(conn));
            if (MYSQL_RES* r = mysql_store_result(conn)) mysql_free_result(r);
        } while ((rc = mysql_next_result(conn)) == 0);
        if (rc > 0) throw std::runtime_error(mysql_error(conn));
    }
};

}  // namespace testing_support
