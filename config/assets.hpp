#pragma once
// Serving the embedded interface: the app scheme and the test host answer every request
// through `resolve_asset`, so both serve exactly the same files for the same paths.
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/embedded_files.hpp"

namespace app {

struct Asset {
    std::string path;  // the table path that answered
    std::string bytes;
    std::string media_type;
};

// `request_path` is the URL path as sent ("/", "/404", "/assets/a%20b.js?v=1"); query and
// fragment are ignored. Unknown paths are answered with "index.html", so the only failure is
// a damaged table.
common::Result<Asset> resolve_asset(std::span<const EmbeddedFile> files, std::string_view request_path);

// From the extension; for names without a known one, from the first bytes of the content.
std::string media_type(std::string_view path, std::string_view content);

}  // namespace app
