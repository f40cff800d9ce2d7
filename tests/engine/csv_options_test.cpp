/*
 * Tests the CSV options. It covers picking a delimiter byte from the option text and file path,
 * and reading options from JSON in object or two-element array form. It also checks that a reader
 * refuses a bad delimiter before opening the file, and the fingerprint of size and nanosecond
 * modification time. Failures are compared by their exact error text.
 */
#include "engine/csv_options.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using engine::CsvOptions;
using testing_support::TempDir;
using testing_support::write_file;

// Only comma, semicolon, pipe, tab and lowercase "auto" are accepted. "auto" gives a tab only when
// the final path name ends in lowercase .tsv, so "data.TSV" and "dir.tsv/data" get a comma.
TEST(CsvOptions, DelimiterTable) {
    struct Case {
        std::string delimiter;
        std::string path;
        char expected;  // 0: refused
    };
    const std::vector<Case> cases = {
        {",", "a.tsv", ','},       {";", "a.csv", ';'},      {"|", "a.csv", '|'},
        {"\t", "a.csv", '\t'},     {"auto", "data.tsv", '\t'}, {"auto", "data.csv", ','},
        {"auto", "data.TSV", ','}, {"auto", "data.txt", ','}, {"auto", "dir.tsv/data", ','},
        {"", "a.csv", 0},          {":", "a.csv", 0},          {"AUTO", "a.tsv", 0},
        {"é", "a.csv", 0},         {",,", "a.csv", 0},         {" ", "a.csv", 0},
    };
    for (const auto& c : cases) {
        auto byte = CsvOptions{c.delimiter, true}.byte(c.path);
        if (c.expected) {
            ASSERT_TRUE(byte) << c.delimiter;
            EXPECT_EQ(*byte, c.expected) << c.delimiter << " " << c.path;
        } else {
            ASSERT_FALSE(byte) << c.delimiter;
            EXPECT_EQ(byte.error(), "Choose a supported CSV delimiter.");
        }
    }
}

// Both fields are required with exact JSON types, while extra object keys are ignored. A missing
// header, a numeric or null value, a one- or three-element array, or a bare string are all
// refused.
TEST(CsvOptions, ReadsObjectOrArrayFormWithStrictTypes) {
    auto options = *engine::read_csv_options(nlohmann::json::parse(R"({"header":true,"delimiter":";","extra":1})"));
    EXPECT_EQ(options.delimiter, ";");
    EXPECT_TRUE(options.header);
    options = *engine::read_csv_options(nlohmann::json::parse(R"(["auto", false])"));
    EXPECT_EQ(options.delimiter, "auto");
    EXPECT_FALSE(options.header);

    for (const char* bad : {R"({"delimiter":","})", R"({"delimiter":",","header":1})",
                            R"({"delimiter":44,"header":true})", R"([",", true, 1])", R"([","])", R"(",")",
                            R"({"delimiter":null,"header":true})"}) {
        EXPECT_FALSE(engine::read_csv_options(nlohmann::json::parse(bad))) << bad;
    }
}

// The missing file would fail too, yet the delimiter message comes back, so the delimiter is
// checked first.
TEST(CsvOptions, ReaderReportsTheDelimiterBeforeTheFile) {
    TempDir dir;
    auto refused = CsvOptions{":", true}.reader(dir / "missing.csv");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Choose a supported CSV delimiter.");
    auto missing = CsvOptions{"auto", true}.reader(dir / "missing.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The fingerprint is size, a colon, then nanoseconds since the epoch: 5 bytes at 1700000000 s plus
// 123456789 ns give "5:1700000000123456789". UTIME_OMIT leaves the access time untouched, and the
// link reports its target's values.
TEST(Fingerprint, IsSizeAndNanosecondModificationTimeThroughLinks) {
    TempDir dir;
    write_file(dir / "a.csv", "hello");
    timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.csv").c_str(), times, 0), 0);
    std::filesystem::create_symlink(dir / "a.csv", dir / "link.csv");
    EXPECT_EQ(engine::fingerprint(dir / "a.csv"), "5:1700000000123456789");
    EXPECT_EQ(engine::fingerprint(dir / "link.csv"), "5:1700000000123456789");

    // A modification time before the epoch yields no fingerprint.
    timespec before_epoch[2] = {{0, UTIME_OMIT}, {-5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a.csv").c_str(), before_epoch, 0), 0);
    EXPECT_FALSE(engine::fingerprint(dir / "a.csv"));
    auto missing = engine::fingerprint(dir / "missing.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}
