#pragma once
// The remote workspace: the saved connection profiles ("connections.json") and the map of open
// remote sources. Sessions are only ever tried; the map and the profile list are waited for.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "records/records.hpp"
#include "remote/connection.hpp"
#include "remote/export_writer.hpp"
#include "config/remote_limits.hpp"
#include "remote/profile.hpp"
#include "remote/tunnel.hpp"

namespace remote {

inline constexpr const char* kStateUnavailable = "Connection state is unavailable. Restart the app.";
inline constexpr const char* kReconnect = "Reconnect this database using Connect database.";

// The mutable state of one open source; its lock is only ever tried.
struct Session {
    std::optional<Connection> connection;  // absent after a disconnect
    std::optional<CancelConnection> cancel;
    std::optional<Tunnel> tunnel;
    std::uint64_t revision = 0;
    bool writable = false;
    bool in_transaction = false;
    bool rollback_required = false;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // The connection goes first, then the cancel handle, then the tunnel it runs through.
    ~Session() {
        connection.reset();
        cancel.reset();
        tunnel.reset();
    }
};

// Gives the session's connection up: an optional server-side cancel (5 s), the abrupt close,
// the tunnel's teardown; clears the flags and raises the revision. Returns the warnings, each
// beginning with a space, for the caller to append to its own message.
std::string disconnect(Session& session, bool cancel_on_server, const Limits& limits);

// Asks the server, over a second connection, to cancel the statement the handle's connection runs.
common::Status cancel_backend(const CancelConnection& handle, Deadline deadline);

struct Source {
    Profile profile;
    std::string session_id;
    common::TryGuarded<Session> session;
    // Outside the session lock so that a cancel reaches a run that holds the session.
    std::atomic<bool> cancel{false};
    // MySQL: the NO_BACKSLASH_ESCAPES mode the server last reported, for parsing a batch before
    // the session is held; `perform` checks it again under the session lock.
    std::atomic<bool> no_backslash_escapes{false};
    // MySQL: the session's sql_mode held ANSI_QUOTES when it opened; a session cannot change it.
    bool ansi_quotes = false;

    records::SourceInfo info(const Session& session) const;
};

class RemoteWorkspace {
public:
    // Loads "connections.json" from `directory` when it exists.
    static common::Result<std::shared_ptr<RemoteWorkspace>> create_new(const std::filesystem::path& directory,
                                                                       const Limits& limits = {});

    common::Result<std::vector<Profile>> profiles();
    common::Result<std::shared_ptr<Source>> source(std::string_view id);
    common::Result<std::vector<records::SourceInfo>> sources();
    common::Result<records::SourceInfo> writable(std::string_view id, bool enabled);
    common::Status close(std::string_view id);
    common::Status can_quit();
    // Raises every source's cancel flag, as `sql_cancel` does for one.
    common::Status cancel_all();
    // For the application's exit: empties the map and stops every SSH tunnel, also those of
    // sources a running query holds and of connection attempts under way.
    void drop_all();
    const Limits& limits() const { return limits_; }

    // Session work: connecting, runs, schema reads and exports.
    common::Result<records::SourceInfo> connect(const ConnectRequest& request);
    // With a writer the rows go to it instead of the result; `rows_streamed` counts them.
    common::Result<Performed> perform(std::string_view id, std::string_view sql, std::uint64_t offset, bool read_only,
                                      ExportWriter* writer);
    common::Result<records::QueryResult> perform(std::string_view id, std::string_view sql, std::uint64_t offset,
                                                bool read_only) {
        auto done = perform(id, sql, offset, read_only, nullptr);
        if (!done) return common::fail(done.error());
        return std::move(done->result);
    }
    common::Result<std::vector<records::SchemaObject>> schema(std::string_view id);
    common::Result<std::uint64_t> export_(std::string_view id, std::string_view sql,
                                          const std::filesystem::path& dest, std::string_view format);

    using SourceMap = std::map<std::string, std::shared_ptr<Source>, std::less<>>;
    // Test seam.
    common::Guarded<SourceMap>& sources_lock() { return sources_; }

    RemoteWorkspace(std::filesystem::path profiles_file, std::vector<Profile> saved, const Limits& limits);

private:
    common::Status remove_stale(const std::string& id);
    common::Status save_and_register(const std::string& id, const std::shared_ptr<Source>& source);

    std::filesystem::path profiles_file_;
    Limits limits_;
    TunnelList tunnels_;
    common::Guarded<SourceMap> sources_;
    common::Guarded<std::vector<Profile>> saved_;
};

}  // namespace remote
