/*
 * Reads the release manifest JSON and builds the UpdateInfo JSON. read_manifest checks fields in a
 * fixed order: version comes first, so an offer that is not newer returns empty without the
 * platform fields being required. Then the optional notes, the platforms object and this
 * platform's url and signature are read into a Release. update_info writes version, current
 * version and notes with the shared JSON writer helpers.
 */
#include "app/update/manifest.hpp"

#include "common/json_read.hpp"
#include "common/json_writer.hpp"

namespace app::update {
namespace {

// The only platform key ever looked up.
constexpr const char* kPlatform = "linux-x86_64";

common::Status invalid(const std::string& why) { return common::fail("The update manifest is not valid: " + why); }

// A missing key and a non-string value both give nullopt.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

common::Result<std::optional<Release>> read_manifest(std::string_view body, const Version& running) {
    auto manifest = common::parse_json(body, true);
    // invalid builds a Status; its error text is wrapped again to fit the Result type.
    if (!manifest) return common::fail(invalid(manifest.error()).error());
    if (!manifest->is_object()) return common::fail(invalid("expected an object").error());
    auto version_text = text(*manifest, "version");
    if (!version_text) return common::fail(invalid("`version` must be text").error());
    auto version = parse_version(*version_text);
    if (!version) return common::fail(invalid("`version` is not a semantic version: " + *version_text).error());
    // Equal versions count as no update as well: running 1.2.3 and offered 1.2.3 compare to 0 and
    // return empty.
    if (compare(*version, running) <= 0) return std::optional<Release>();

    // The version is kept as the manifest's own text, not re-rendered from the parsed value.
    Release release{*version_text, std::nullopt, {}, {}};
    // A null notes value is treated like an absent one.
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

}  // namespace app::update
