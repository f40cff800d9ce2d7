/*
 * Checks how app::Args reads typed fields from a command's JSON arguments, and that each failure
 * names the key and the command, with the first failure kept in argument order.
 */
#include "app/args.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Args, ReadsStrictTypes) {
    // The offset is the largest uint64 value, so unsigned_int must keep the full 64-bit range
    // without loss.
    app::Args args("sql_execute", json::parse(R"({"id":"a","sql":"select 1","offset":18446744073709551615,
        "flag":true,"kind":null,"result":null})"));
    EXPECT_EQ(*args.text("id"), "a");
    EXPECT_EQ(*args.unsigned_int("offset"), 18446744073709551615ull);
    EXPECT_TRUE(*args.boolean("flag"));
    // A null value and an absent key both read as an empty optional text, not as an error.
    EXPECT_FALSE(*args.optional_text("kind"));
    EXPECT_FALSE(*args.optional_text("absent"));
    // any() returns a key whose value is null as present, holding the null.
    EXPECT_TRUE(args.any("result")->is_null());

    // Values built in code hold non-negative integers signed.
    app::Args built("sql_execute", json{{"offset", 7}, {"zero", 0}});
    EXPECT_EQ(*built.unsigned_int("offset"), 7u);
    EXPECT_EQ(*built.unsigned_int("zero"), 0u);
}

TEST(Args, RecordsAndListsCarryTheReadersMessage) {
    app::Args args("sql_save_csv", json::parse(R"({"options":{"delimiter":","},"edits":[[0,0,"a"],[1,-2,"b"]]})"));
    // The reader takes element 1 of each row: [0,0,"a"] passes, and [1,-2,"b"] fails on the -2.
    auto read_pair = [](const json& value) -> common::Result<std::uint64_t> {
        auto number = common::json_unsigned(value.at(1), 100, "u64");
        if (!number) return common::fail(number.error().message());
        return *number;
    };
    // The reader's own message follows the "invalid args ... for command ...:" prefix.
    EXPECT_EQ(args.records("edits", read_pair).error(),
              "invalid args `edits` for command `sql_save_csv`: invalid value: expected u64");
    // An object where a list is expected fails before any reader runs.
    EXPECT_EQ(args.records("options", read_pair).error(),
              "invalid args `options` for command `sql_save_csv`: invalid type: expected a sequence");
    EXPECT_EQ(args.records("missing", read_pair).error(),
              "invalid args `missing` for command `sql_save_csv`: command sql_save_csv missing required key missing");
}

TEST(Args, WrongOrMissingValuesNameCommandAndKey) {
    struct Case {
        const char* args;
        const char* key;
        char type;  // t text, b boolean, u unsigned, o optional text, a any
    };
    // The rejected cases include 1.0 even though it is whole, 1e20 beyond uint64, the string "3",
    // and a top-level array instead of an object.
    const Case cases[] = {
        {R"({"offset":-1})", "offset", 'u'},     {R"({"offset":1.5})", "offset", 'u'},
        {R"({"offset":"3"})", "offset", 'u'},    {R"({"offset":1.0})", "offset", 'u'},
        {R"({"offset":1e20})", "offset", 'u'},   {R"({})", "offset", 'u'},
        {R"({"enabled":"true"})", "enabled", 'b'}, {R"({"enabled":1})", "enabled", 'b'},
        {R"({"id":7})", "id", 't'},              {R"({"id":null})", "id", 't'},
        {R"({"kind":3})", "kind", 'o'},          {R"({})", "result", 'a'},
        {R"([])", "id", 't'},
    };
    for (const auto& c : cases) {
        app::Args args("sql_cmd", json::parse(c.args));
        std::string error;
        switch (c.type) {
            case 't': error = args.text(c.key).error(); break;
            case 'b': error = args.boolean(c.key).error(); break;
            case 'u': error = args.unsigned_int(c.key).error(); break;
            case 'o': error = args.optional_text(c.key).error(); break;
            default: error = args.any(c.key).error(); break;
        }
        // Only the shared prefix is compared, because the reasons after it differ from case to
        // case.
        EXPECT_TRUE(error.starts_with(std::string("invalid args `") + c.key + "` for command `sql_cmd`: "))
            << c.args << " -> " << error;
    }
}

TEST(Args, FirstErrorKeepsArgumentOrder) {
    app::Args args("sql_grant", json::parse(R"({"id":1,"rows":"x"})"));
    auto id = args.text("id");
    auto schema = args.boolean("schema");
    auto rows = args.boolean("rows");
    // id fails (1 is not text), schema is missing and rows is not a boolean. The error returned is
    // id's, the first in argument order.
    auto error = app::first_error(id, schema, rows);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, id.error());
    auto ok = args.any("rows");
    // With every argument read successfully, first_error gives an empty optional.
    EXPECT_FALSE(app::first_error(ok));
}

}  // namespace
