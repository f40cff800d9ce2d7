/*
 * Tests the recent-files catalog and how it is restored at start-up. parse_catalog turns JSON text
 * into a Catalog or returns the failure text, and catalog_json writes a Catalog back out.
 * Workspace::create_new makes the application directory and restores its list from sources.json.
 * The parse tests cover the keyed-object and positional-array spellings of each record and pin the
 * exact shape-error texts. The start-up tests check that each refusal stops creation and ends by
 * naming the file to move aside.
 */
#include "engine/catalog.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Each form must yield the same two records. The forms are an object with keys in any order and
// unknown keys such as extra or v ignored, a one-element array standing for the whole catalog, and
// records written as two-element [path, kind] arrays, mixed freely with objects.
TEST(Catalog, AcceptsObjectAndArrayForms) {
    const char* forms[] = {
        R"({"recent":[{"path":"/a/x.db","kind":"sqlite"},{"kind":"csv","path":"/b/y.csv","extra":1}],"v":2})",
        R"([[["/a/x.db","sqlite"],{"path":"/b/y.csv","kind":"csv"}]])",
        R"({"recent":[["/a/x.db","sqlite"],["/b/y.csv","csv"]]})",
    };
    for (const char* text : forms) {
        auto catalog = engine::parse_catalog(text);
        // ASSERT rather than EXPECT, so a failed parse ends the case before catalog-> is
        // dereferenced below.
        ASSERT_TRUE(catalog) << text << ": " << catalog.error();
        ASSERT_EQ(catalog->recent.size(), 2u);
        EXPECT_EQ(catalog->recent[0].path, "/a/x.db");
        EXPECT_EQ(catalog->recent[1].kind, "csv");
    }
}

// Each text names the struct being read, Catalog or Remembered, or the type expected at the point
// of failure. The array spelling needs exactly one element for Catalog and exactly two for
// Remembered, so three elements are refused rather than ignored.
TEST(Catalog, ShapeErrorsNameTheRecord) {
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "missing field `recent` in struct Catalog"},
        {"5", "invalid type: integer `5`, expected struct Catalog"},
        {"[]", "invalid length 0, expected struct Catalog with 1 element"},
        {R"({"recent":{}})", "invalid type: map, expected a sequence"},
        {R"({"recent":["/a"]})", "invalid type: string \"/a\", expected struct Remembered"},
        {R"({"recent":[{"path":"/a"}]})", "missing field `kind` in struct Remembered"},
        {R"({"recent":[["/a","sqlite","x"]]})", "invalid length 3, expected struct Remembered with 2 elements"},
        {R"({"recent":[{"path":null,"kind":"sqlite"}]})", "invalid type: null, expected a string"},
    };
    for (const auto& [text, message] : cases) {
        auto catalog = engine::parse_catalog(text);
        ASSERT_FALSE(catalog) << text;
        EXPECT_EQ(catalog.error(), message);
    }
}

TEST(Catalog, WrittenCompactInKeyOrder) {
    // Keys come out in the order path then kind, with no whitespace. The embedded quote is escaped
    // while the bytes above ASCII pass through unchanged.
    engine::Catalog catalog{{{"/a/\"q\".db", "sqlite"}, {"/b/\xC3\xA9.csv", "csv"}}};
    EXPECT_EQ(engine::catalog_json(catalog),
              "{\"recent\":[{\"path\":\"/a/\\\"q\\\".db\",\"kind\":\"sqlite\"},"
              "{\"path\":\"/b/\xC3\xA9.csv\",\"kind\":\"csv\"}]}");
    // An empty catalog still writes the recent key, with an empty array.
    EXPECT_EQ(engine::catalog_json({}), R"({"recent":[]})");
}

// The first call creates both directory levels that don't yet exist and starts with an empty list.
TEST(WorkspaceNew, CreatesDirectoryAndRestoresTheList) {
    TempDir dir;
    const auto app = dir / "a" / "b";
    auto fresh = engine::Workspace::create_new(app);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_TRUE(std::filesystem::is_directory(app));
    EXPECT_TRUE((*fresh)->recent().value().empty());

    write_file(app / "sources.json", R"({"recent":[{"path":"/x/y/data.CSV","kind":"csv"}]})");
    // The second call finds sources.json and rebuilds its entry, taking name from the last path
    // component with its case kept and leaving session empty.
    auto restored = engine::Workspace::create_new(app);
    ASSERT_TRUE(restored) << restored.error();
    const auto recent = (*restored)->recent().value();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].name, "data.CSV");
    EXPECT_EQ(recent[0].kind, "csv");
    EXPECT_EQ(recent[0].session, "");
}

TEST(WorkspaceNew, FailuresStopStartUp) {
    TempDir dir;
    write_file(dir / "file", "");
    auto blocked = engine::Workspace::create_new(dir / "file" / "app");
    ASSERT_FALSE(blocked);
    // Nothing else in the failure of start-up says which folder it was.
    EXPECT_EQ(blocked.error(), "Could not create " + (dir / "file" / "app").string() + ": Not a directory (os error 20)");

    // Every refusal names the file, so the user knows what to move aside.
    const std::string move_aside = ". Move " + (dir / "sources.json").string() + " aside to start without it.";
    // The unclosed array fails at column 12; only the start and end of the message are pinned, not
    // the parser's text between them.
    write_file(dir / "sources.json", "{\"recent\":[}");
    auto bad = engine::Workspace::create_new(dir.path());
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Could not restore recent files: syntax error")) << bad.error();
    EXPECT_TRUE(bad.error().ends_with(" at line 1 column 12" + move_aside)) << bad.error();

    // Valid JSON of the wrong shape fails too, with the same kind of shape error parse_catalog
    // gives.
    write_file(dir / "sources.json", "[1]");
    EXPECT_EQ(engine::Workspace::create_new(dir.path()).error(),
              "Could not restore recent files: invalid type: integer `1`, expected a sequence" + move_aside);

    // A list of forty paths is far smaller; a huge file is refused without being read.
    ASSERT_EQ(::truncate((dir / "sources.json").c_str(), 2ll << 30), 0);
    // The size is judged before reading, so the refusal gives only the limit and never a parse
    // error.
    EXPECT_EQ(engine::Workspace::create_new(dir.path()).error(), "The file is larger than 4 MiB" + move_aside);

    std::filesystem::remove(dir / "sources.json");
    // A directory in place of the file fails when opened, with the OS error text but without the
    // restore prefix, and still ends with the move-aside hint.
    std::filesystem::create_directory(dir / "sources.json");
    EXPECT_EQ(engine::Workspace::create_new(dir.path()).error(), "Is a directory (os error 21)" + move_aside);
}

}  // namespace
