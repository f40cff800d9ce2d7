// PostgreSQL through libpq's non-blocking calls, so the deadline covers every step.
#include <libpq-fe.h>
#include <poll.h>

#include <memory>
#include <vector>

#include "remote/clients.hpp"
#include "remote/pg_text.hpp"
#include "remote/trusted_roots.hpp"

namespace remote::clients {
namespace {

// Never a file: an empty password would otherwise be looked up in the password file.
constexpr const char* kNoPasswordFile = "/dev/null/no-password-file";
// The relay's address.
const std::string kLoopback = "127.0.0.1";

void ignore_notice(void*, const char*) {}

// Sends what libpq has buffered, then reads until the whole answer is in.
Attempt<std::vector<PgResult>> finish_query(PGconn* conn, Deadline deadline) {
    for (int flushed; (flushed = PQflush(conn)) != 0;) {
        if (flushed < 0) return failure(pg_error_text(conn));
        if (wait_socket(PQsocket(conn), POLLIN | POLLOUT, deadline) == Ready::Timeout) return timed_out();
        if (!PQconsumeInput(conn)) return failure(pg_error_text(conn));
    }
    std::vector<PgResult> results;
    for (;;) {
        while (PQisBusy(conn)) {
            if (wait_socket(PQsocket(conn), POLLIN, deadline) == Ready::Timeout) return timed_out();
            if (!PQconsumeInput(conn)) return failure(pg_error_text(conn));
        }
        PGresult* next = PQgetResult(conn);
        if (!next) return results;
        results.emplace_back(next);
    }
}

// Through the TLS relay libpq names the loopback address and the relay's port, which mean
// nothing to the user: its messages name the profile's host and port instead. With an address
// given libpq shows that address in place of the name, so the relay's end appears in every form.
std::string named_as_profile(std::string text, const ConnectOptions& o) {
    if (!o.relay_port) return text;
    const std::string host = "\"" + o.host + "\"", relay = "port " + std::to_string(*o.relay_port);
    const std::string wanted = host + ", port " + std::to_string(o.port);
    for (const std::string& relayed :
         {host + " (" + kLoopback + "), " + relay, host + ", " + relay, "\"" + kLoopback + "\", " + relay})
        for (auto at = text.find(relayed); at != std::string::npos; at = text.find(relayed, at + wanted.size()))
            text.replace(at, relayed.size(), wanted);
    return text;
}

}  // namespace

Attempt<Connection> open_postgres(const ConnectOptions& o, Deadline deadline) {
    std::string port = std::to_string(o.relay_port ? *o.relay_port : o.port);
    std::vector<const char*> keys, values;
    auto set = [&](const char* key, const std::string& value) {
        keys.push_back(key);
        values.push_back(value.c_str());
    };
    // With a relay the name stays the profile's (TLS verifies it) and the address is the relay's.
    set("host", o.relay_port || !o.socket ? o.host : *o.socket);
    if (o.relay_port) set("hostaddr", kLoopback);
    set("port", port);
    set("user", o.user);
    set("password", o.password);
    set("dbname", o.database);
    static const std::string app = "Quorvane SQL", utf8 = "UTF8", options = "-c DateStyle=ISO",
                             passfile = kNoPasswordFile, verify = "verify-full", disable = "disable";
    set("application_name", app);
    set("client_encoding", utf8);
    set("options", options);
    set("passfile", passfile);
    set("sslmode", o.tls ? verify : disable);
    // Read while connecting only; the copy goes when this returns.
    std::optional<PrivateCopy> roots;
    std::string roots_path = kSystemRoots;
    if (o.tls && o.roots) {
        auto copy = PrivateCopy::of(*o.roots);
        if (!copy) return failure(copy.error());
        roots_path = copy->path();
        roots.emplace(std::move(*copy));
    }
    if (o.tls) set("sslrootcert", roots_path);
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* raw = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!raw) return failure("out of memory");
    PgConnection conn(raw);
    if (PQstatus(raw) == CONNECTION_BAD) return failure(named_as_profile(pg_error_text(raw), o));
    PQsetNoticeProcessor(raw, ignore_notice, nullptr);
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING;;) {
        if (state == PGRES_POLLING_OK) break;
        if (state == PGRES_POLLING_FAILED) return failure(named_as_profile(pg_error_text(raw), o));
        short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        if (wait_socket(PQsocket(raw), events, deadline) == Ready::Timeout) return timed_out();
        state = PQconnectPoll(raw);
    }
    if (PQsetnonblocking(raw, 1) != 0) return failure(named_as_profile(pg_error_text(raw), o));
    return Connection(std::move(conn));
}

Attempt<Rows> postgres_rows(PGconn* conn, const std::string& sql, Deadline deadline,
                            const std::optional<std::string>& parameter) {
    const char* param = parameter ? parameter->c_str() : nullptr;
    if (!PQsendQueryParams(conn, sql.c_str(), parameter ? 1 : 0, nullptr, &param, nullptr, nullptr, 0))
        return failure(pg_error_text(conn));
    auto results = finish_query(conn, deadline);
    if (!results) return std::unexpected(results.error());
    for (const auto& r : *results) {
        auto status = PQresultStatus(r.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            return failure(pg_chomp(PQresultErrorMessage(r.get())));
    }
    if (results->size() != 1) return failure("unexpected result shape");
    PGresult* r = (*results)[0].get();
    if (PQresultStatus(r) == PGRES_COMMAND_OK) return Rows();
    const int count = PQntuples(r), width = PQnfields(r);
    std::vector<TextRow> rows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows[i].reserve(static_cast<std::size_t>(width));
        for (int j = 0; j < width; ++j) {
            if (PQgetisnull(r, i, j))
                rows[i].emplace_back();
            else
                rows[i].emplace_back(common::lossy_utf8({PQgetvalue(r, i, j), static_cast<std::size_t>(PQgetlength(r, i, j))}));
        }
    }
    return Rows(std::move(rows));
}

}  // namespace remote::clients
