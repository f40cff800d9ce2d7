/*
 * Tests JsonRecord, which reads a record's fields from either a JSON object keyed by name or an
 * array in key order, checking each field's type and range. read_json_list applies a reader to
 * each entry of an array. Per-field errors name the field; shape errors name the record
 * description.
 */
#include "common/json_record.hpp"

#include <array>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Field order matters: an index selects both the object key and the array position.
constexpr std::array<std::string_view, 4> kKeys{"name", "port", "size", "note"};

TEST(JsonRecord, ObjectAndArrayFormsReadTheSameFields) {
    // The object form lists keys out of order and has an extra `x`, which is ignored. Both forms
    // carry 65535 and the u64 maximum to reach the upper bounds.
    for (const json& value : {json::parse(R"({"note":null,"size":18446744073709551615,"port":65535,"name":"n","x":1})"),
                              json::parse(R"(["n",65535,18446744073709551615,null])")}) {
        common::JsonRecord record(value, kKeys, "struct Thing");
        ASSERT_TRUE(record.shape());
        EXPECT_EQ(*record.text(0), "n");
        EXPECT_EQ(*record.u16(1), 65535);
        EXPECT_EQ(*record.u64(2), 18446744073709551615ull);
        // A null note reads as an empty optional.
        EXPECT_FALSE(*record.optional_text(3));
    }
    json absent = {{"name", "n"}};
    // An absent optional field also reads as empty rather than failing.
    EXPECT_FALSE(*common::JsonRecord(absent, kKeys, "struct Thing").optional_text(3));
}

TEST(JsonRecord, UnsignedFieldsTakeSignedNonNegativeValuesBuiltInCode) {
    json built = {{"name", "n"}, {"port", 22}, {"size", 0}, {"note", "x"}};
    // Confirms the literal 22 is stored as a signed integer, so the signed path is the one
    // exercised.
    ASSERT_TRUE(built["port"].is_number_integer() && !built["port"].is_number_unsigned());
    common::JsonRecord record(built, kKeys, "struct Thing");
    EXPECT_EQ(*record.u16(1), 22);
    EXPECT_EQ(*record.u64(2), 0u);
}

TEST(JsonRecord, RefusalsNameTheFieldOrTheRecord) {
    struct Case {
        const char* value;
        std::size_t field;
        const char* message;
    };
    // Out-of-range integers give `invalid value` and wrong JSON types give `invalid type`; 1.0
    // counts as a wrong type even though it is whole.
    const Case cases[] = {
        {R"({"port":65536})", 1, "invalid value for `port`: expected u16"},
        {R"({"port":-1})", 1, "invalid value for `port`: expected u16"},
        {R"({"size":-1})", 2, "invalid value for `size`: expected u64"},
        {R"({"size":1.5})", 2, "invalid type for `size`: expected u64"},
        {R"({"size":1.0})", 2, "invalid type for `size`: expected u64"},
        {R"({"size":"3"})", 2, "invalid type for `size`: expected u64"},
        {R"({"name":5})", 0, "invalid type for `name`: expected a string"},
        {R"({"name":null})", 0, "invalid type for `name`: expected a string"},
        {R"({"note":false})", 3, "invalid type for `note`: expected a string or null"},
        {R"({})", 0, "missing field `name`"},
    };
    for (const auto& c : cases) {
        json value = json::parse(c.value);
        common::JsonRecord record(value, kKeys, "struct Thing");
        // Picks the accessor by field index so each case reads its error from the matching kind.
        std::string error = c.field == 0   ? record.text(0).error()
                            : c.field == 1 ? record.u16(1).error()
                            : c.field == 2 ? record.u64(2).error()
                                           : record.optional_text(3).error();
        EXPECT_EQ(error, c.message) << c.value;
    }
    json short_array = json::array({"n", 1});
    // Two elements where four keys are known is refused by shape, naming the description and the
    // count.
    EXPECT_EQ(common::JsonRecord(short_array, kKeys, "struct Thing").shape().error(),
              "invalid length 2, expected struct Thing with 4 elements");
    json text = "n";
    // A bare string is neither an object nor an array, so the shape check refuses it.
    EXPECT_EQ(common::JsonRecord(text, kKeys, "struct Thing").shape().error(), "invalid type: expected struct Thing");
}

TEST(JsonRecord, ListsStopAtTheFirstRefusedEntry) {
    // Reads one entry: an unsigned integer no greater than 9, described as `digit`, with the
    // detailed error reduced to its message.
    auto read = [](const json& value) -> common::Result<std::uint64_t> {
        auto number = common::json_unsigned(value, 9, "digit");
        if (!number) return common::fail(number.error().message());
        return *number;
    };
    EXPECT_EQ(*common::read_json_list(json::parse("[1,2,3]"), read), (std::vector<std::uint64_t>{1, 2, 3}));
    // 10 exceeds 9, so the list fails there before the boolean is reached.
    EXPECT_EQ(common::read_json_list(json::parse("[1,10,true]"), read).error(), "invalid value: expected digit");
    EXPECT_EQ(common::read_json_list(json::parse(R"({"a":1})"), read).error(), "invalid type: expected a sequence");
}

}  // namespace
