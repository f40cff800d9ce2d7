/*
 * Builds the application context from a default AppConfig. It checks the identity, the main
 * window's size, minimum size and flags, and the updater endpoint and key carried in it, and that
 * the context includes embedded files.
 */
#include "config/context.hpp"

#include <gtest/gtest.h>

TEST(AppContext, CarriesIdentityWindowAndUpdaterSettings) {
    auto context = app::build_context(app::AppConfig{});
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->identity.product_name, "Quorvane SQL");
    EXPECT_EQ(context->identity.version, "0.1.4");
    EXPECT_EQ(context->identity.identifier, "com.quorvane.sql");

    const auto& window = context->window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Quorvane SQL");
    EXPECT_EQ(window.page, "index.html");
    // Width and height are compared as pairs, so a failure shows both numbers at once.
    EXPECT_EQ(std::pair(window.width, window.height), std::pair(1440, 940));
    EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(900, 620));
    EXPECT_TRUE(window.accepts_drops);
    EXPECT_FALSE(window.background_throttling);

    // Only the endpoint's scheme and ending are fixed here, and the public key is checked only by
    // its length.
    EXPECT_TRUE(context->updater.endpoint.starts_with("https://"));
    EXPECT_TRUE(context->updater.endpoint.ends_with("/sql/latest.json"));
    EXPECT_EQ(context->updater.public_key.size(), 152u);
    EXPECT_FALSE(context->files.empty());
}
