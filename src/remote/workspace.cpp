/*
 * Holds the profiles loaded from "connections.json" and the map of open sources, each behind its
 * own guard. The map and the profile list are locked with waiting. A source's session is only
 * try-locked, so a busy session makes the call fail with a message instead of blocking. Lookups by
 * id go through source(), where an unknown id tells the user to reconnect. close, cancel_all and
 * drop_all act on the map, and can_quit checks every session in it.
 */
#include "remote/workspace.hpp"

#include "common/json_read.hpp"
#include "common/json_record.hpp"
#include "common/state_file.hpp"
#include "remote/profiles_file.hpp"

namespace remote {
namespace {

// A JSON parse error, or a list entry that read_profile refuses, fails the whole file.
common::Result<std::vector<Profile>> parse_profiles(std::string_view bytes) {
    auto value = common::parse_json(bytes, true);
    if (!value) return common::fail(value.error());
    return common::read_json_list(*value, read_profile);
}

}  // namespace

records::SourceInfo Source::info(const Session& s) const {
    std::string path = profile.kind + "://" + profile.host + ":" + std::to_string(profile.port) + "/" +
                       profile.database + (profile.ssh ? " (SSH)" : "");
    return {profile_id(profile), profile.name, std::move(path), profile.kind, s.writable, false, false, s.revision,
            session_id};
}

RemoteWorkspace::RemoteWorkspace(std::filesystem::path profiles_file, std::vector<Profile> saved,
                                 const Limits& limits)
    : profiles_file_(std::move(profiles_file)), limits_(limits), saved_(std::in_place, std::move(saved)) {}

// A file that does not exist gives an empty optional and the workspace starts with no profiles. A
// file that cannot be read or does not parse stops creation with a refusal naming the file,
// instead of starting empty.
common::Result<std::shared_ptr<RemoteWorkspace>> RemoteWorkspace::create_new(const std::filesystem::path& directory,
                                                                             const Limits& limits) {
    auto file = directory / "connections.json";
    std::vector<Profile> saved;
    auto bytes = common::read_state_file(file, kMaxProfilesFileBytes);
    if (!bytes) return common::fail(common::state_file_refusal(bytes.error(), file));
    if (*bytes) {
        auto parsed = parse_profiles(**bytes);
        if (!parsed) {
            return common::fail(
                common::state_file_refusal("Could not read connection profiles: " + parsed.error(), file));
        }
        saved = std::move(*parsed);
    }
    return std::make_shared<RemoteWorkspace>(std::move(file), std::move(saved), limits);
}

// Returns a copy of the list taken under the lock, so callers never hold the lock.
common::Result<std::vector<Profile>> RemoteWorkspace::profiles() {
    auto saved = saved_.lock(kStateUnavailable);
    if (!saved) return common::fail(saved.error());
    return **saved;
}

common::Result<std::shared_ptr<Source>> RemoteWorkspace::source(std::string_view id) {
    auto map = sources_.lock(kStateUnavailable);
    if (!map) return common::fail(map.error());
    auto it = (*map)->find(id);
    if (it == (*map)->end()) return common::fail(kReconnect);
    return it->second;
}

// Only sources whose session still has a connection are listed. A single busy session fails the
// whole listing instead of being left out. Each session is try-locked while the map lock is held.
common::Result<std::vector<records::SourceInfo>> RemoteWorkspace::sources() {
    auto map = sources_.lock(kStateUnavailable);
    if (!map) return common::fail(map.error());
    std::vector<records::SourceInfo> list;
    for (const auto& [id, source] : **map) {
        auto session = source->session.try_lock();
        if (!session) return common::fail("A connection is busy.");
        if ((*session)->connection) list.push_back(source->info(**session));
    }
    return list;
}

// The checks run in order: busy, then in a transaction, then closed. The revision is raised so the
// returned info differs from any info handed out before.
common::Result<records::SourceInfo> RemoteWorkspace::writable(std::string_view id, bool enabled) {
    auto found = source(id);
    if (!found) return common::fail(found.error());
    auto session = (*found)->session.try_lock();
    if (!session) return common::fail("The connection is busy.");
    if ((*session)->in_transaction) return common::fail("Finish the transaction before changing write access.");
    if (!(*session)->connection) return common::fail("Connection closed. Reconnect before changing write access.");
    (*session)->writable = enabled;
    ++(*session)->revision;
    return (*found)->info(**session);
}

// The session checks sit in their own scope, so the try-lock is released before the map lock is
// taken. Erasing drops only the map's reference: a Source still held elsewhere lives until that
// holder lets go.
common::Status RemoteWorkspace::close(std::string_view id) {
    auto found = source(id);
    if (!found) return common::fail(found.error());
    {
        auto session = (*found)->session.try_lock();
        if (!session) return common::fail("Finish or cancel the remote query before disconnecting.");
        if ((*session)->in_transaction) return common::fail("Commit or roll back before disconnecting.");
    }
    auto map = sources_.lock(kStateUnavailable);
    if (!map) return common::fail(map.error());
    // An id that is already gone by now is not an error.
    if (auto it = (*map)->find(id); it != (*map)->end()) (*map)->erase(it);
    return {};
}

void RemoteWorkspace::drop_all() {
    // Sources nobody else holds close here, after the locks; a running query keeps its own
    // until it ends, but its tunnel is stopped below all the same.
    SourceMap dropped;
    // The map's contents move into `dropped`. That map is destroyed when the function returns,
    // after both lock scopes have closed. A lock that cannot be taken is skipped, with no failure.
    if (auto map = sources_.lock()) std::swap(dropped, **map);
    if (auto list = tunnels_.lock()) {
        // Tunnels that have already ended have expired weak pointers and are passed over. The list
        // is cleared either way.
        for (const auto& weak : **list)
            if (auto process = weak.lock()) process->stop();
        (*list)->clear();
    }
}

// Only the flags are raised. Each running query sees its own flag and stops itself; nothing here
// waits for it.
common::Status RemoteWorkspace::cancel_all() {
    auto map = sources_.lock(kStateUnavailable);
    if (!map) return common::fail(map.error());
    for (const auto& [id, source] : **map) source->cancel.store(true, std::memory_order_release);
    return {};
}

// A busy session or an open transaction blocks quitting. A source whose connection is closed
// passes.
common::Status RemoteWorkspace::can_quit() {
    auto map = sources_.lock(kStateUnavailable);
    if (!map) return common::fail(map.error());
    for (const auto& [id, source] : **map) {
        auto session = source->session.try_lock();
        if (!session) return common::fail("Finish or cancel remote database work before quitting.");
        if ((*session)->in_transaction) return common::fail("Commit or roll back remote transactions before quitting.");
    }
    return {};
}

}  // namespace remote
