/*
 * Tests how remote connection profiles are read, written and identified. read_profile accepts
 * either an object or an array of values in key order. write_json emits keys in a fixed order,
 * dropping "extra" and writing knownHostsFile as null. profile_id gives "remote:" plus 64
 * characters, built from every key but not the password. is_remote_id checks for that prefix
 * exactly and case-sensitively.
 */
#include "remote/profile.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// The escaped quote in the name, the unknown "extra" key and the null identityFile test escaping,
// dropping and nulls on the round trip.
const char* kFull = R"({"name":"Prod \"eu\"","kind":"postgres","host":"db.example.com","port":5432,
  "username":"app","database":"main","tls":"verify","caFile":"/etc/ca.pem","extra":1,
  "ssh":{"host":"bastion","port":22,"username":"ops","identityFile":null}})";

TEST(Profile, ReadsAndWritesInKeyOrder) {
    auto profile = remote::read_profile(json::parse(kFull));
    ASSERT_TRUE(profile) << profile.error();
    std::string out;
    remote::write_json(out, *profile);
    EXPECT_EQ(out,
              R"({"name":"Prod \"eu\"","kind":"postgres","host":"db.example.com","port":5432,"username":"app",)"
              R"("database":"main","tls":"verify","caFile":"/etc/ca.pem","ssh":{"host":"bastion","port":22,)"
              R"("username":"ops","identityFile":null,"knownHostsFile":null}})");
    // The array form holds the same values in key order.
    auto again = remote::read_profile(json::parse(R"(["Prod \"eu\"","postgres","db.example.com",5432,"app","main",
        "verify","/etc/ca.pem",["bastion",22,"ops",null,null]])"));
    ASSERT_TRUE(again) << again.error();
    // Equal ids show that both forms read to the same profile.
    EXPECT_EQ(remote::profile_id(*again), remote::profile_id(*profile));
}

TEST(Profile, IdCoversEveryKeyButNotThePassword) {
    auto a = *remote::read_profile(json::parse(kFull));
    std::string id = remote::profile_id(a);
    EXPECT_TRUE(id.starts_with("remote:"));
    // 7 is the length of "remote:", and 64 more characters follow it.
    EXPECT_EQ(id.size(), 7u + 64u);
    auto renamed = a;
    renamed.name = "Prod";
    EXPECT_NE(remote::profile_id(renamed), id);
    auto keyed = a;
    keyed.ssh->identity_file = "/k";
    EXPECT_NE(remote::profile_id(keyed), id);

    // The password sits beside the profile in the request, so the id matches the bare profile's.
    auto request = remote::read_connect_request(json{{"profile", json::parse(kFull)}, {"password", "s3cret"}});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->password, "s3cret");
    EXPECT_EQ(remote::profile_id(request->profile), id);
}

TEST(Profile, RefusesMissingMistypedAndOutOfRangeValues) {
    auto base = json::parse(kFull);
    struct Case {
        const char* pointer;
        json value;  // null: remove the key
        const char* message;
    };
    const Case cases[] = {
        {"/tls", nullptr, "missing field `tls`"},
        {"/port", 65536, "invalid value for `port`: expected u16"},
        {"/port", -1, "invalid value for `port`: expected u16"},
        {"/port", "5432", "invalid type for `port`: expected u16"},
        {"/name", 5, "invalid type for `name`: expected a string"},
        {"/caFile", false, "invalid type for `caFile`: expected a string or null"},
        {"/ssh/username", nullptr, "missing field `username`"},
    };
    for (const auto& c : cases) {
        json value = base;
        auto ptr = json::json_pointer(c.pointer);
        // A null case value erases the key from its parent; for example, "/ssh/username" removes
        // "username" from the "ssh" object. Any other value replaces the key's value.
        if (c.value.is_null()) value[ptr.parent_pointer()].erase(ptr.back());
        else value[ptr] = c.value;
        auto read = remote::read_profile(value);
        ASSERT_FALSE(read) << c.pointer;
        EXPECT_EQ(read.error(), c.message);
    }
    // Port 0 is accepted, and caFile and ssh may be left out.
    EXPECT_TRUE(remote::read_profile(json::parse(R"({"name":"n","kind":"mysql","host":"h","port":0,"username":"u",
        "database":"d","tls":"disabled"})")));
    // An array too short to hold every key is refused, as is a bare string.
    EXPECT_FALSE(remote::read_profile(json::array({"n", "mysql"})));
    EXPECT_FALSE(remote::read_profile(json("text")));
}

TEST(Profile, RoutingPrefixIsExactAndCaseSensitive) {
    // "remote:" alone counts, while a missing colon or any other case does not.
    EXPECT_TRUE(remote::is_remote_id("remote:"));
    EXPECT_TRUE(remote::is_remote_id("remote:abc"));
    EXPECT_FALSE(remote::is_remote_id("remote"));
    EXPECT_FALSE(remote::is_remote_id("Remote:x"));
    EXPECT_FALSE(remote::is_remote_id("REMOTE:x"));
}

}  // namespace
