#pragma once
// `--services FILE`: the outside-service addresses a test points the host at, in place of the
// build settings. A JSON object; every key is optional, and a key left out stays a loopback port
// where nothing listens, so no test can reach outside by accident:
//   page (handed to the page as window.__QVSQL__.services):
//     "webApiBase", "webSiteOrigin", "aiDevBase", "identityEmulator", "analyticsCollector",
//     "analyticsMeasurementId", "desktopPageOrigin" (texts), "identity" (an object of texts:
//     "apiKey", "authDomain", "projectId", "storageBucket", "messagingSenderId", "appId",
//     "measurementId", "databaseURL")
//   native side: "updateEndpoint" (where the updater checks), "signInOrigin" (the sign-in
//     site's origin that the browser is sent to)
// Unknown keys and values of the wrong type are refused, so a misspelt key fails the test's
// start instead of silently leaving the real value in place.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace testhost {

// Port 1 on loopback: privileged, so nothing a test starts can listen there.
inline constexpr const char* kNowhere = "http://127.0.0.1:1";

struct Services {
    // The page's part; null without `--services`, so the bridge then carries no member at all.
    nlohmann::json page;
    std::string update_endpoint = kNowhere;
    std::string sign_in_origin = kNowhere;
};

common::Result<Services> parse_services(std::string_view text);
common::Result<Services> read_services(const std::filesystem::path& file);

}  // namespace testhost
