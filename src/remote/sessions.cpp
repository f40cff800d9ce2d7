// Statement runs on remote sources.
#include "remote/policy.hpp"
#include "remote/runner.hpp"
#include "remote/workspace.hpp"

namespace remote {

// Parses with the dialect and the MySQL modes last noted for the source, then takes the session
// lock without waiting. It plans against the session's writable, transaction and rollback flags,
// and runs the batch under the query limit and the source's cancel flag. A success reports the
// sets, the elapsed milliseconds, whether no transaction is open, the revision and the rows
// streamed.
common::Result<Performed> RemoteWorkspace::perform(std::string_view id, std::string_view sql, std::uint64_t offset,
                                                   bool read_only, ExportWriter* writer) {
    auto found = source(id);
    if (!found) return common::fail(found.error());
    Source& src = **found;
    policy::Request request{src.profile.kind == "mysql" ? Dialect::mysql : Dialect::postgres, sql, offset, read_only,
                            {src.no_backslash_escapes.load(), src.ansi_quotes}};
    auto batch = policy::parse_batch(request);
    auto session = src.session.try_lock();
    // MySQL reads strings in the mode its server reported last: the text is checked first with
    // the mode noted earlier, and split again when the held session reports another one, so the
    // statements sent are the statements checked.
    const bool recheck = request.dialect == Dialect::mysql && session && (*session)->connection;
    // A parse failure is final here unless a MySQL recheck will follow. In that case the error is
    // returned only if parsing with the server's current mode fails too.
    if (!batch && !recheck) return common::fail(batch.error());
    if (!session) return common::fail(policy::kBusy);
    Session& state = **session;
    if (recheck) {
        bool mode = no_backslash_escapes(state);
        src.no_backslash_escapes.store(mode);
        if (mode != request.mysql_modes.no_backslash_escapes) {
            request.mysql_modes.no_backslash_escapes = mode;
            batch = policy::parse_batch(request);
        }
        if (!batch) return common::fail(batch.error());
    }
    auto plan = policy::plan_batch(*batch, {state.writable, state.in_transaction, state.rollback_required});
    if (!plan) return common::fail(plan.error());
    if (auto refused = misread_refusal(state, *plan)) return common::fail(*refused);

    // The cancel flag is cleared just before the run, so a cancel raised earlier does not stop
    // this one.
    src.cancel.store(false, std::memory_order_release);
    auto start = Clock::now();
    Watch watch(start + limits_.query, src.cancel, limits_.poll);
    auto run = run_statements(state, *batch, writer, watch);
    if (run) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return Performed{{std::move(run->sets), static_cast<std::uint64_t>(elapsed.count()), !state.in_transaction,
                          state.revision},
                         run->rows_streamed};
    }
    // A time-out or cancel abandons the statement in flight, so the connection is always closed.
    if (run.error().fatal) {
        auto warnings = disconnect(state, true, limits_);
        return common::fail(policy::connection_closed(run.error().message + warnings));
    }
    // Any other failure closes the connection only when it no longer answers within the check
    // limit.
    if (!connection_healthy(state, Clock::now() + limits_.check)) {
        auto warnings = disconnect(state, false, limits_);
        return common::fail(policy::connection_closed(run.error().message + warnings));
    }
    // A failed statement still moves the revision. Inside a transaction the session then requires
    // a rollback; outside one the requirement is cleared.
    ++state.revision;
    state.rollback_required = state.in_transaction;
    return common::fail(policy::statement_failure(run.error().message, state.in_transaction));
}

}  // namespace remote
