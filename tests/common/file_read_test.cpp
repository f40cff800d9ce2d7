/*
 * Exercises read_whole_file on files in a temporary directory. It covers reading the whole file
 * with its bytes intact, OS error text for a missing path or a directory, and an optional byte
 * limit that truncates the result.
 */
#include "common/file_read.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

TEST(FileRead, WholeFileOrTheOsError) {
    testing_support::TempDir dir;
    std::string big(200000, 'x');
    // A NUL in the middle shows that the content is kept by byte count, not cut at the first zero
    // byte.
    big[123456] = '\0';
    testing_support::write_file(dir / "big", big);
    EXPECT_EQ(common::read_whole_file(dir / "big").value(), big);
    EXPECT_EQ(common::read_whole_file(dir / "missing").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(common::read_whole_file(dir.path()).error(), "Is a directory (os error 21)");
}

TEST(FileRead, StopsAtTheLimit) {
    testing_support::TempDir dir;
    const std::string big(200000, 'y');
    testing_support::write_file(dir / "big", big);
    // Limits below, near and above the file size: 100001 and 16 return that many leading bytes,
    // and 500000 returns all 200000.
    EXPECT_EQ(common::read_whole_file(dir / "big", 100001).value(), big.substr(0, 100001));
    EXPECT_EQ(common::read_whole_file(dir / "big", 16).value(), big.substr(0, 16));
    EXPECT_EQ(common::read_whole_file(dir / "big", 500000).value(), big);
}

}  // namespace
