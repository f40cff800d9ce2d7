#pragma once
// The updater: `update_check` reads the release manifest and keeps the newer release it offers
// in the pending slot; `update_install` takes that release out of the slot, downloads its
// archive, checks its minisign signature before anything is unpacked, installs it and asks the
// shell for a restart.
//
// Manifest (HTTPS GET of the endpoint): 204 means no release; 200 carries
// {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64": {"url", "signature"}}},
// the signature being the Base64 text of the archive's minisign signature file.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "common/guarded.hpp"
#include "common/result.hpp"
#include "platform/shell.hpp"

namespace app::update {

inline constexpr const char* kNothingToInstall = "No update is ready to install.";

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

// `PendingUpdate`: locked only to replace or take its content, never across the network.
using PendingUpdate = common::Guarded<std::optional<Release>>;

struct UpdaterConfig {
    std::string endpoint;
    std::string public_key;  // Base64 of the minisign public key file
    std::string ca_file;     // trusted in place of the system's certificates when not empty
    std::string current_version;
    std::size_t max_manifest;
    std::size_t max_archive;
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds stall_timeout;
};

// `UpdateInfo` as JSON, or "null" when the manifest offers nothing newer than the running
// version. A failed check leaves `pending` as it was.
common::Result<std::string> update_check(PendingUpdate& pending, const UpdaterConfig& config);

// Emits "update://progress" to every window per received chunk; on success the shell has been
// asked to restart. `pending` is empty afterwards either way.
common::Status update_install(PendingUpdate& pending, platform::Shell& shell, const UpdaterConfig& config);

}  // namespace app::update
