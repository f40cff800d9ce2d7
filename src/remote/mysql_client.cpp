// MySQL through libmariadb's non-blocking calls, so the deadline covers every step.
#include <mysql.h>

#include "remote/clients.hpp"
#include "remote/mysql_async.hpp"
#include "remote/trusted_roots.hpp"

namespace remote::clients {
namespace {

template <class Start, class Continue>
bool drive(MYSQL* conn, Deadline deadline, Start start, Continue cont) {
    auto wait = [deadline](int fd, short events) { return wait_socket(fd, events, deadline) != Ready::Timeout; };
    return mysql_drive(conn, wait, start, cont);
}

}  // namespace

Attempt<Connection> open_mysql(const ConnectOptions& o, Deadline deadline) {
    MYSQL* raw = mysql_init(nullptr);
    if (!raw) return failure("out of memory");
    MyConnection conn(raw);
    mysql_options(raw, MYSQL_OPT_NONBLOCK, nullptr);
    // Direct connections always go by TCP; "localhost" would otherwise mean the local socket.
    unsigned protocol = o.socket && !o.relay_port ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    mysql_options(raw, MYSQL_OPT_PROTOCOL, &protocol);
    unsigned no_infile = 0;
    mysql_options(raw, MYSQL_OPT_LOCAL_INFILE, &no_infile);
    my_bool no = 0, yes = 1;
    mysql_options(raw, MYSQL_OPT_RECONNECT, &no);
    mysql_options(raw, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (o.tls) mysql_options(raw, MYSQL_OPT_SSL_ENFORCE, &yes);
    // Read while connecting only; the copy goes when this returns.
    std::optional<PrivateCopy> roots;
    if (o.tls && !o.pinned_sha1.empty()) {
        // Through the relay: the certificate the pre-check verified for the profile's host.
        mysql_options(raw, MARIADB_OPT_TLS_PEER_FP, o.pinned_sha1.c_str());
    } else if (o.tls) {
        mysql_options(raw, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
        // A CA file alone would replace the system store; the folder keeps it trusted too.
        if (o.roots) {
            auto copy = PrivateCopy::of(*o.roots);
            if (!copy) return failure(copy.error());
            mysql_options(raw, MYSQL_OPT_SSL_CA, copy->path().c_str());
            roots.emplace(std::move(*copy));
        }
        mysql_options(raw, MYSQL_OPT_SSL_CAPATH, "/etc/ssl/certs");
    }
    // Through a tunnel the host must be "localhost": any other name makes libmariadb ignore the
    // socket and go by TCP around the tunnel.
    std::string host = o.relay_port ? "127.0.0.1" : o.socket ? "localhost" : o.host;
    unsigned port = o.relay_port ? *o.relay_port : o.port;
    const char* socket = o.socket && !o.relay_port ? o.socket->c_str() : nullptr;
    MYSQL* connected = nullptr;
    bool done = drive(
        raw, deadline,
        [&] {
            return mysql_real_connect_start(&connected, raw, host.c_str(), o.user.c_str(), o.password.c_str(),
                                            o.database.c_str(), port, socket, 0);
        },
        [&](int ready) { return mysql_real_connect_cont(&connected, raw, ready); });
    if (!done) return timed_out();
    if (!connected) return failure(mysql_error_text(raw));
    return Connection(std::move(conn));
}

Attempt<Rows> mysql_rows(MYSQL* conn, const std::string& sql, Deadline deadline) {
    int failed = 0;
    bool done = drive(
        conn, deadline, [&] { return mysql_real_query_start(&failed, conn, sql.c_str(), sql.size()); },
        [&](int ready) { return mysql_real_query_cont(&failed, conn, ready); });
    if (!done) return timed_out();
    if (failed) return failure(mysql_error_text(conn));
    MYSQL_RES* result = nullptr;
    done = drive(
        conn, deadline, [&] { return mysql_store_result_start(&result, conn); },
        [&](int ready) { return mysql_store_result_cont(&result, conn, ready); });
    if (!done) return timed_out();
    if (!result) {
        if (mysql_errno(conn)) return failure(mysql_error_text(conn));
        return Rows();
    }
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> owned(result, mysql_free_result);
    const unsigned width = mysql_num_fields(result);
    std::vector<TextRow> rows;
    rows.reserve(static_cast<std::size_t>(mysql_num_rows(result)));
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        TextRow& values = rows.emplace_back();
        values.reserve(width);
        for (unsigned j = 0; j < width; ++j) {
            if (row[j])
                values.emplace_back(common::lossy_utf8({row[j], lengths[j]}));
            else
                values.emplace_back();
        }
    }
    return Rows(std::move(rows));
}

}  // namespace remote::clients
