#include "app/update/updater.hpp"

#include "app/update/fetch.hpp"
#include "app/update/install.hpp"
#include "app/update/minisign.hpp"
#include "app/update/version.hpp"
#include "common/json_read.hpp"
#include "common/json_writer.hpp"

namespace app::update {
namespace {

constexpr const char* kPlatform = "linux-x86_64";
constexpr const char* kSlotFailed = "The update state is unavailable. Restart the app.";

common::Status invalid(const std::string& why) { return common::fail("The update manifest is not valid: " + why); }

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The release the manifest offers when it is newer than the running version.
common::Result<std::optional<Release>> read_manifest(std::string_view body, const Version& running) {
    auto manifest = common::parse_json(body);
    if (!manifest) return common::fail(invalid(manifest.error()).error());
    if (!manifest->is_object()) return common::fail(invalid("expected an object").error());
    auto version_text = text(*manifest, "version");
    if (!version_text) return common::fail(invalid("`version` must be text").error());
    auto version = parse_version(*version_text);
    if (!version) return common::fail(invalid("`version` is not a semantic version: " + *version_text).error());
    if (compare(*version, running) <= 0) return std::optional<Release>();

    Release release{*version_text, std::nullopt, {}, {}};
    if (auto notes = manifest->find("notes"); notes != manifest->end() && !notes->is_null()) {
        if (!notes->is_string()) return common::fail(invalid("`notes` must be text").error());
        release.notes = notes->get<std::string>();
    }
    auto platforms = manifest->find("platforms");
    if (platforms == manifest->end() || !platforms->is_object())
        return common::fail(invalid("`platforms` must be an object").error());
    auto entry = platforms->find(kPlatform);
    if (entry == platforms->end() || !entry->is_object())
        return common::fail("The update " + *version_text + " has no release for " + kPlatform + ".");
    auto url = text(*entry, "url");
    auto signature = text(*entry, "signature");
    if (!url || !signature) return common::fail(invalid("each platform needs `url` and `signature` texts").error());
    release.url = *url;
    release.signature = *signature;
    return std::optional<Release>(std::move(release));
}

std::string update_info(const Release& release, std::string_view current) {
    std::string out = "{";
    common::json::key(out, "version");
    common::json::string(out, release.version);
    out += ",";
    common::json::key(out, "current_version");
    common::json::string(out, current);
    out += ",";
    common::json::key(out, "notes");
    if (release.notes) common::json::string(out, *release.notes);
    else out += "null";
    out += "}";
    return out;
}

FetchLimits limits(const UpdaterConfig& config, std::size_t max_bytes) {
    return {max_bytes, config.ca_file, config.connect_timeout, config.stall_timeout};
}

}  // namespace

common::Result<std::string> update_check(PendingUpdate& pending, const UpdaterConfig& config) {
    auto running = parse_version(config.current_version);
    if (!running) return common::fail("The running version " + config.current_version + " is not a semantic version.");
    auto fetched = fetch(config.endpoint, limits(config, config.max_manifest));
    if (!fetched) return common::fail("Could not check for updates: " + fetched.error());

    std::optional<Release> found;
    if (fetched->status == 200) {
        auto read = read_manifest(fetched->body, *running);
        if (!read) return common::fail(read.error());
        found = std::move(*read);
    } else if (fetched->status != 204) {
        return common::fail("Could not check for updates: the update server answered HTTP " +
                            std::to_string(fetched->status) + ".");
    }
    std::string answer = found ? update_info(*found, config.current_version) : "null";
    auto slot = pending.lock(kSlotFailed);
    if (!slot) return common::fail(slot.error());
    **slot = std::move(found);
    return answer;
}

common::Status update_install(PendingUpdate& pending, platform::Shell& shell, const UpdaterConfig& config) {
    std::optional<Release> release;
    {
        auto slot = pending.lock(kSlotFailed);
        if (!slot) return common::fail(slot.error());
        release = std::exchange(**slot, std::nullopt);
    }
    if (!release) return common::fail(kNothingToInstall);

    auto executable = shell.executable_path();
    if (!executable) return common::fail("The update cannot be installed: " + executable.error());
    std::uint64_t downloaded = 0;
    auto progress = [&shell, &downloaded](std::size_t chunk, std::optional<std::uint64_t> total) {
        downloaded += chunk;
        std::string payload = "{";
        common::json::key(payload, "downloaded");
        common::json::uint(payload, downloaded);
        payload += ",";
        common::json::key(payload, "total");
        if (total) common::json::uint(payload, *total);
        else payload += "null";
        payload += "}";
        (void)shell.emit(std::nullopt, "update://progress", payload);
    };
    auto fetched = fetch(release->url, limits(config, config.max_archive), progress);
    if (!fetched) return common::fail("Could not download the update: " + fetched.error());
    if (fetched->status != 200)
        return common::fail("Could not download the update: the server answered HTTP " +
                            std::to_string(fetched->status) + ".");
    if (auto verified = verify_minisign(fetched->body, config.public_key, release->signature); !verified)
        return verified;
    if (auto installed = install_archive(fetched->body, *executable); !installed) return installed;
    shell.request_restart();
    return {};
}

}  // namespace app::update
