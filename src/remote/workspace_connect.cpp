// Connecting a profile: checks, the tunnel, the connection, the saved profile, the registration.
#include "common/crypto.hpp"
#include "remote/checks.hpp"
#include "remote/profiles_file.hpp"
#include "remote/runner.hpp"
#include "remote/workspace.hpp"

namespace remote {

// The steps run in this order: validate the request, clear a stale entry under the same id, start
// the SSH tunnel, connect before the connect-limit deadline, build the Source, fill its session,
// then save the profile and register the source. Any failure returns before registration.
common::Result<records::SourceInfo> RemoteWorkspace::connect(const ConnectRequest& request) {
    if (auto ok = check_request(request); !ok) return common::fail(ok.error());
    const Profile& profile = request.profile;
    std::string id = profile_id(profile);
    if (auto ok = remove_stale(id); !ok) return common::fail(ok.error());

    std::optional<Tunnel> tunnel;
    if (profile.ssh) {
        // Passing tunnels_ is what lets drop_all stop this tunnel while the connection attempt is
        // still running.
        auto started = start_tunnel(profile, limits_, tunnels_);
        if (!started) return common::fail(started.error());
        tunnel.emplace(std::move(*started));
    }
    auto connected = remote::connect(profile, request.password, tunnel ? &*tunnel : nullptr,
                                     Clock::now() + limits_.connect);
    if (!connected) return common::fail(connected.error());

    auto source = std::make_shared<Source>();
    source->profile = profile;
    source->session_id = common::uuid_v4();
    source->ansi_quotes = connected->ansi_quotes;
    records::SourceInfo info;
    {
        // Nobody else can hold the new source yet, so this try-lock fails only if locking itself
        // is unusable.
        auto session = source->session.try_lock();
        if (!session) return common::fail(kStateUnavailable);
        (*session)->connection = std::move(connected->connection);
        (*session)->cancel = std::move(connected->cancel);
        (*session)->tunnel = std::move(tunnel);
        // Copied into the atomic so a batch can be parsed with the right escaping before the
        // session lock is taken.
        source->no_backslash_escapes.store(no_backslash_escapes(**session));
        info = source->info(**session);
    }
    // If saving fails, `source` is the last reference, so its Session and the new connection are
    // destroyed on return.
    if (auto ok = save_and_register(id, source); !ok) return common::fail(ok.error());
    return info;
}

// An open source under the same id is refused, unless it lost its connection: then it goes.
common::Status RemoteWorkspace::remove_stale(const std::string& id) {
    {
        auto map = sources_.lock(kStateUnavailable);
        if (!map) return common::fail(map.error());
        if (!(*map)->contains(id)) return {};
    }
    // The map lock above is released first, because source() takes it again.
    auto found = source(id);
    if (!found) return common::fail(found.error());
    {
        auto session = (*found)->session.try_lock();
        if (!session) return common::fail("This connection is busy.");
        if ((*session)->connection)
            return common::fail(
                "This connection is already open. Select it in Explorer, or disconnect before connecting again.");
    }
    // close() repeats the busy and transaction checks before erasing, so a session taken in
    // between still makes it refuse.
    return close(id);
}

// The file is written before the in-memory list is replaced, so a failed write leaves the list as
// it was.
common::Status RemoteWorkspace::save_and_register(const std::string& id, const std::shared_ptr<Source>& source) {
    // Whatever this replaces closes after both locks are released.
    std::shared_ptr<Source> replaced;
    auto saved = saved_.lock(kStateUnavailable);
    if (!saved) return common::fail(saved.error());
    auto list = with_profile_first(**saved, source->profile);
    if (auto ok = write_profiles(profiles_file_, list); !ok) return ok;
    **saved = std::move(list);
    auto map = sources_.lock(kStateUnavailable);
    if (!map) return common::fail(map.error());
    // operator[] inserts the id or overwrites an existing entry; the previous source, if any,
    // moves into `replaced`.
    replaced = std::exchange((**map)[id], source);
    return {};
}

}  // namespace remote
