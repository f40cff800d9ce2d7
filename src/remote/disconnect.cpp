// Giving a session's connection up, with an optional cancel of its statement on the server.
#include <libpq-fe.h>
#include <mysql.h>

#include "remote/workspace.hpp"

namespace remote {
namespace {

// Appended warnings end with a full stop; most client texts do not have one.
std::string sentence(std::string text) {
    if (!text.ends_with('.')) text.push_back('.');
    return text;
}

}  // namespace

common::Status cancel_backend(const CancelConnection& handle, Deadline deadline) {
    auto second = open(handle.options, deadline);
    auto outcome = [&](const Failure& f) { return common::fail(f.timed_out ? "Server cancellation timed out." : f.text); };
    if (!second) return outcome(second.error());
    if (auto* pid = std::get_if<std::int32_t>(&handle.id)) {
        auto cancelled = query_value(*second, "SELECT pg_cancel_backend($1)", deadline, std::to_string(*pid));
        if (!cancelled) return outcome(cancelled.error());
        if (*cancelled != std::optional<std::string>("t")) return common::fail("The original PostgreSQL backend no longer exists.");
        // The orderly goodbye: libpq sends it without waiting for an answer.
        PQfinish(std::get<PgConnection>(*second).release());
        return {};
    }
    auto killed = query_value(*second, "KILL QUERY " + std::to_string(std::get<std::uint64_t>(handle.id)), deadline);
    if (!killed) return outcome(killed.error());
    mysql_close(std::get<MyConnection>(*second).release());
    return {};
}

std::string disconnect(Session& session, bool cancel_on_server, const Limits& limits) {
    std::string warnings;
    if (cancel_on_server && session.cancel) {
        auto handle = std::move(*session.cancel);
        session.cancel.reset();
        if (auto ok = cancel_backend(handle, Clock::now() + limits.cancel); !ok)
            warnings += sentence(" Server cancellation could not be confirmed: " + ok.error());
    }
    // Closing never waits on the server: the socket is shut down before the client lets go.
    session.connection.reset();
    session.tunnel.reset();
    session.cancel.reset();
    session.writable = false;
    session.in_transaction = false;
    session.rollback_required = false;
    ++session.revision;
    return warnings;
}

}  // namespace remote
