/*
 * Checks app::open_external, which passes only http, https and mailto links to the shell's opener,
 * and the open_external command once desktop features are plugged into an AppState.
 */
#include "app/links.hpp"

#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "app/desktop_features.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/failure.hpp"

namespace {

TEST(OpenExternal, OnlyWebAndMailLinksReachTheOpenerUnchanged) {
    struct Case {
        const char* url;
        bool opened;
    };
    // Scheme matching ignores letter case and an accepted URL reaches the opener unchanged; a
    // scheme without two slashes, a leading space, the empty string and other schemes are refused.
    const Case cases[] = {
        {"https://quorvane.com/docs", true},
        {"http://example.com", true},
        {"mailto:help@quorvane.com", true},
        {"HTTPS://Example.COM/Path?Q=A", true},
        {"MailTo:Someone@Example.com", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/file", false},
        {"http:example.com", false},
        {"http:/example.com", false},
        {" https://example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A fresh shell per case, so opened_urls holds only this case's URL.
        platform::HeadlessShell shell;
        auto outcome = app::open_external(shell, c.url);
        if (c.opened) {
            EXPECT_TRUE(outcome) << c.url;
            EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{c.url});
        } else {
            EXPECT_EQ(testing_support::failure(outcome), app::kLinkRefused) << c.url;
            EXPECT_TRUE(shell.opened_urls().empty()) << c.url;
        }
    }
}

TEST(OpenExternal, TheCommandAnswersTheOpenersFailure) {
    auto shared = std::make_shared<platform::HeadlessShell>();
    auto& shell = *shared;
    app::BlockingPool pool;
    app::AppState state(shell, pool);
    app::plug_desktop(state, shared, app::AppConfig{}, app::AppContext{});
    auto call = [&](nlohmann::json args) {
        app::Answer answer;
        // The answer is read as soon as dispatch returns, with no wait.
        app::dispatch(state, "open_external", std::move(args), "main", [&](app::Answer a) { answer = a; });
        return answer;
    };
    EXPECT_EQ(call({{"url", "https://quorvane.com"}}).value_or(""), "null");
    // From here the opener fails: its text is answered unchanged, while a refused link still fails
    // with kLinkRefused before reaching the opener.
    shell.fail_open_urls("No application is set to open web links.");
    EXPECT_EQ(testing_support::failure(call({{"url", "https://quorvane.com"}})), "No application is set to open web links.");
    EXPECT_EQ(testing_support::failure(call({{"url", "file:///"}})), app::kLinkRefused);
}

}  // namespace
