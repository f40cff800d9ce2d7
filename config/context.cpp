/*
 * Builds the fixed application context from the configuration and build-time constants, refusing a
 * build whose embedded files lack /index.html or whose updater key has the wrong form.
 */
#include "config/context.hpp"

#include <algorithm>

namespace app {

namespace {

bool is_base64_key(std::string_view key) {
    // Exactly 152 characters, at most two trailing '=', and only Base64 alphabet characters before
    // them; an '=' anywhere else fails the alphabet check.
    if (key.size() != 152) return false;
    auto body = key.substr(0, key.find_last_not_of('=') + 1);
    if (key.size() - body.size() > 2) return false;
    return std::all_of(body.begin(), body.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

}  // namespace

common::Result<AppContext> build_context(const AppConfig& config) {
    AppContext context;
    context.identity = {config.product_name, QVSQL_VERSION, config.bundle_id};
    context.window.title = config.product_name;
    context.updater = {QVSQL_UPDATE_ENDPOINT, QVSQL_UPDATE_PUBLIC_KEY, ""};
    context.files = embedded_files();

    auto has_index = std::any_of(context.files.begin(), context.files.end(),
                                 [](const EmbeddedFile& file) { return file.path == "/index.html"; });
    if (!has_index) return common::fail("the embedded interface has no /index.html");
    if (!is_base64_key(context.updater.public_key))
        return common::fail("the updater public key is not a 152-character Base64 text");
    return context;
}

}  // namespace app
