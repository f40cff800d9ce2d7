/*
 * Tests path helpers. extension lowercases ASCII in the text after the file name's last dot, and
 * file_name returns the last component with invalid UTF-8 replaced. canonical resolves symlinks
 * and dot components or returns OS error text.
 */
#include "common/paths.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

TEST(Paths, ExtensionRule) {
    // A name that is only a dot plus text (".csv") or ends in a dot has no extension, yet "..csv"
    // gives "csv"; dots in directory names never count.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/data.CSV", "csv"},    {"/a/x.tar.GZ", "gz"}, {"/a/.csv", ""},  {"/a/noext", ""},
        {"/a/trailing.", ""},      {"/a/..csv", "csv"},   {"/a.d/file", ""}, {"/a/db.SQLite3", "sqlite3"},
        {"/a/\xC3\x84.\xC3\x84Q", "\xC3\x84q"},  // only ASCII letters change case
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(common::extension(path), ext) << path;
}

TEST(Paths, FileNameIsLossyText) {
    EXPECT_EQ(common::file_name("/a/b/data.csv"), "data.csv");
    // The root has no file name, giving empty text.
    EXPECT_EQ(common::file_name("/"), "");
    EXPECT_EQ(common::file_name("/a/bad\xFF.db"), "bad\xEF\xBF\xBD.db");
}

TEST(Paths, CanonicalResolvesLinksAndReportsMissingFiles) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "real.db", "");
    std::filesystem::create_symlink(dir / "real.db", dir / "link.db");
    // The link resolves to its target's real path.
    EXPECT_EQ(common::canonical(dir / "link.db").value(), dir / "real.db");
    EXPECT_EQ(common::canonical(dir.path() / "." / "real.db").value(), dir / "real.db");
    auto missing = common::canonical(dir / "gone.db");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
