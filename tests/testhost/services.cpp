/*
 * Reads and checks the test host's services file, a JSON object in which every key must be known
 * and every value text. `updateEndpoint` and `signInOrigin` go to their own fields, while
 * `identity` and the keys of `kPageTexts` are gathered into `page` for the page's bridge. The
 * first bad key or value fails the whole file. `read_services` reads at most `kMaxFile` bytes and
 * then parses them.
 */
#include "services.hpp"

#include <array>
#include <string_view>

#include "common/file_read.hpp"
#include "common/json_read.hpp"

namespace testhost {

namespace {

using nlohmann::json;

// Keys copied as text into `page`; `identity` is checked apart, against `kIdentityTexts`.
constexpr std::array kPageTexts = {"webApiBase",         "webSiteOrigin",          "aiDevBase",        "identityEmulator",
                                   "analyticsCollector", "analyticsMeasurementId", "desktopPageOrigin"};
constexpr std::array kIdentityTexts = {"apiKey", "authDomain",    "projectId",   "storageBucket",
                                       "messagingSenderId", "appId", "measurementId", "databaseURL"};
// 1 << 20 bytes is the largest services file that will be read.
constexpr std::size_t kMaxFile = 1 << 20;

template <std::size_t N>
bool listed(const std::array<const char*, N>& names, std::string_view key) {
    for (std::string_view name : names)
        if (name == key) return true;
    return false;
}

// `where` names the value in the error, e.g. "identity.appId must be text".
common::Result<std::string> text(const json& value, const std::string& where) {
    if (!value.is_string()) return common::fail(where + " must be text");
    return value.get<std::string>();
}

// Returns the object unchanged once each of its keys is listed and each value is text; an empty
// object passes.
common::Result<json> identity(const json& value) {
    if (!value.is_object()) return common::fail("identity must be an object");
    for (const auto& [key, item] : value.items()) {
        if (!listed(kIdentityTexts, key)) return common::fail("unknown key identity." + key);
        if (auto checked = text(item, "identity." + key); !checked) return common::fail(checked.error());
    }
    return value;
}

}  // namespace

common::Result<Services> parse_services(std::string_view input) {
    // The `true` refuses a repeated key, as the host does for command bodies.
    auto parsed = common::parse_json(input, true);
    if (!parsed) return common::fail(parsed.error());
    if (!parsed->is_object()) return common::fail("the services file must hold a JSON object");
    Services services;
    // `page` is an empty object even when the file gives no page keys.
    services.page = json::object();
    for (const auto& [key, value] : parsed->items()) {
        if (key == "updateEndpoint" || key == "signInOrigin") {
            auto checked = text(value, key);
            if (!checked) return common::fail(checked.error());
            (key == "updateEndpoint" ? services.update_endpoint : services.sign_in_origin) = *checked;
        } else if (key == "identity") {
            auto checked = identity(value);
            if (!checked) return common::fail(checked.error());
            services.page[key] = *checked;
        } else if (listed(kPageTexts, key)) {
            auto checked = text(value, key);
            if (!checked) return common::fail(checked.error());
            services.page[key] = *checked;
        } else {
            return common::fail("unknown key " + key);
        }
    }
    return services;
}

common::Result<Services> read_services(const std::filesystem::path& file) {
    auto content = common::read_whole_file(file, kMaxFile);
    if (!content) return common::fail(content.error());
    return parse_services(*content);
}

}  // namespace testhost
