/*
 * Tests the crypto helpers: SHA-256 hex digests against known values, base64 encoding and decoding
 * with padding and bad input, and random bytes and version-4 UUIDs for size, form and
 * distinctness.
 */
#include "common/crypto.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace {

TEST(Crypto, Sha256KnownDigests) {
    EXPECT_EQ(common::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(common::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Base64RoundTripAndPadding) {
    // The bytes "\xfb\xff" encode to "+/8=", so both non-alphanumeric base64 characters are
    // covered.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(common::base64(bytes), text);
        EXPECT_EQ(common::base64_decode(text).value(), bytes);
    }
    // Decoding rejects input whose length is not a multiple of four, and input with a character
    // outside the base64 alphabet.
    EXPECT_FALSE(common::base64_decode("Zm9").has_value());
    EXPECT_FALSE(common::base64_decode("Zm9v!").has_value());
}

TEST(Crypto, RandomBytesAndUuids) {
    auto a = common::random_bytes(16);
    auto b = common::random_bytes(16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 16u);
    EXPECT_NE(*a, *b);
    // Lowercase hex in 8-4-4-4-12 groups, with the version digit fixed at 4 and the variant digit
    // one of 8, 9, a or b.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = common::uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
