#pragma once
// The release manifest and the `UpdateInfo` record built from it.
//
// Manifest (HTTPS GET of the endpoint): 204 means no release; 200 carries
// {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64": {"url", "signature"}}},
// the signature being the Base64 text of the archive's minisign signature file.
#include <optional>
#include <string>
#include <string_view>

#include "app/update/version.hpp"
#include "common/result.hpp"

namespace app::update {

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

// The release the manifest offers when it is newer than `running`; an object that repeats a key
// is refused, so no field can be read two ways.
common::Result<std::optional<Release>> read_manifest(std::string_view body, const Version& running);

// `UpdateInfo` as JSON.
std::string update_info(const Release& release, std::string_view current);

}  // namespace app::update
