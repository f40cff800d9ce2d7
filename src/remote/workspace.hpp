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
#include "engine/records.hpp"
#include "remote/profile.hpp"

namespace remote {

inline constexpr const char* kStateUnavailable = "Connection state is unavailable. Restart the app.";
inline constexpr const char* kReconnect = "Reconnect this database using Connect database.";

// The mutable state of one open source; its lock is only ever tried.
struct Session {
    bool connected = true;
    std::uint64_t revision = 0;
    bool writable = false;
    bool in_transaction = false;
    bool rollback_required = false;
};

struct Source {
    Profile profile;
    std::string session_id;
    common::TryGuarded<Session> session;
    // Outside the session lock so that a cancel reaches a run that holds the session.
    std::atomic<bool> cancel{false};

    engine::SourceInfo info(const Session& session) const;
};

class RemoteWorkspace {
public:
    // Loads "connections.json" from `directory` when it exists.
    static common::Result<std::shared_ptr<RemoteWorkspace>> create_new(const std::filesystem::path& directory);

    common::Result<std::vector<Profile>> profiles();
    common::Result<std::shared_ptr<Source>> source(std::string_view id);
    common::Result<std::vector<engine::SourceInfo>> sources();
    common::Result<engine::SourceInfo> writable(std::string_view id, bool enabled);
    common::Status close(std::string_view id);
    common::Status can_quit();

    // Session work: connecting, runs, schema reads and exports.
    common::Result<engine::SourceInfo> connect(const ConnectRequest& request);
    common::Result<engine::QueryResult> perform(std::string_view id, std::string_view sql, std::uint64_t offset,
                                                bool read_only);
    common::Result<std::vector<engine::SchemaObject>> schema(std::string_view id);
    common::Result<std::uint64_t> export_(std::string_view id, std::string_view sql,
                                          const std::filesystem::path& dest, std::string_view format);

    using SourceMap = std::map<std::string, std::shared_ptr<Source>, std::less<>>;
    // Test seam.
    common::Guarded<SourceMap>& sources_lock() { return sources_; }

    RemoteWorkspace(std::filesystem::path profiles_file, std::vector<Profile> saved);

private:
    std::filesystem::path profiles_file_;
    common::Guarded<SourceMap> sources_;
    common::Guarded<std::vector<Profile>> saved_;
};

}  // namespace remote
