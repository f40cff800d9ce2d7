/*
 * Checks the file dialog specs that app builds, and how app::picked turns a dialog answer into a
 * local path or refuses it with a message that depends on the kind of answer.
 */
#include "app/dialogs.hpp"

#include <gtest/gtest.h>

namespace {

using platform::DialogAnswer;
using platform::DialogSpec;
using Ext = std::vector<std::string>;

// The title is streamed with each check, so a failure shows which dialog it came from.
void expect_spec(const DialogSpec& spec, DialogSpec::Kind kind, const char* title, const char* name,
                 const char* filter, const Ext& extensions) {
    EXPECT_EQ(spec.kind, kind) << title;
    EXPECT_EQ(spec.title, title);
    EXPECT_EQ(spec.default_name, name) << title;
    EXPECT_EQ(spec.filter_name, filter) << title;
    EXPECT_EQ(spec.extensions, extensions) << title;
}

TEST(Dialogs, TableOfTitlesNamesAndFilters) {
    const auto Open = DialogSpec::Kind::Open;
    const auto Save = DialogSpec::Kind::Save;
    const Ext any_source{"sqlite", "sqlite3", "db", "csv", "tsv", "sql"};
    // Creating a database ignores the kind "csv" and gives a Save dialog. Its extensions come in a
    // different order from the Open dialog's.
    expect_spec(app::open_source_dialog(true, "csv"), Save, "Create SQLite database", "Untitled.sqlite",
                "SQLite database", {"sqlite", "db", "sqlite3"});
    expect_spec(app::open_source_dialog(false, "sqlite"), Open, "Open SQLite database", "", "SQLite database",
                {"sqlite", "sqlite3", "db"});
    expect_spec(app::open_source_dialog(false, "csv"), Open, "Open CSV or TSV file", "", "CSV / TSV", {"csv", "tsv"});
    expect_spec(app::open_source_dialog(false, "sql"), Open, "Open SQL file", "", "SQL", {"sql"});
    // An absent kind, an upper-case "CSV" and an empty kind all fall back to the generic dialog,
    // so kind matching is case-sensitive.
    for (auto kind : {std::optional<std::string_view>(), std::optional<std::string_view>("CSV"),
                      std::optional<std::string_view>("")})
        expect_spec(app::open_source_dialog(false, kind), Open, "Open data or SQL", "", "SQLite, CSV, TSV or SQL",
                    any_source);
    expect_spec(app::save_query_dialog(), Save, "Save SQL query", "query.sql", "SQL", {"sql"});
    expect_spec(app::save_csv_dialog(), Save, "Save edited CSV (original is unchanged unless you select it)",
                "edited.csv", "CSV / TSV", {"csv", "tsv"});
    expect_spec(app::export_dialog("json"), Save, "Re-run read-only query and export all rows", "results.json",
                "Query results", {"json"});
    expect_spec(app::export_dialog("csv"), Save, "Re-run read-only query and export all rows", "results.csv",
                "Query results", {"csv"});
    // These return results; only a kind outside "ca", "hosts" and "key" fails.
    expect_spec(*app::connection_file_dialog("ca"), Open, "Choose database TLS CA certificate", "", "", {});
    expect_spec(*app::connection_file_dialog("hosts"), Open, "Choose trusted SSH known_hosts file", "", "", {});
    expect_spec(*app::connection_file_dialog("key"), Open,
                "Choose SSH private key (unlock encrypted keys in your SSH agent)", "", "", {});
    // Upper case "KEY" is refused like an unknown kind.
    for (const char* kind : {"", "KEY", "cert"})
        EXPECT_EQ(app::connection_file_dialog(kind).error(), "Choose an SSH key or TLS CA certificate.");
}

TEST(Dialogs, PickedTurnsFileUrlsIntoPaths) {
    struct Case {
        DialogAnswer answer;
        const char* path;  // null: refused
    };
    // Accepted: a plain path, percent escapes decoded, a localhost host in any letter case, the
    // single-slash form, and a query or fragment dropped. An invalid escape such as "%zz" is kept
    // as it is. Refused: other hosts, other schemes, an encoded NUL, relative URLs, and paths
    // holding a raw NUL.
    const Case cases[] = {
        {DialogAnswer::path("/tmp/a b.csv"), "/tmp/a b.csv"},
        {DialogAnswer::uri("file:///tmp/a%20b.csv"), "/tmp/a b.csv"},
        {DialogAnswer::uri("file://localhost/tmp/x.db"), "/tmp/x.db"},
        {DialogAnswer::uri("FILE://LocalHost/tmp/x.db"), "/tmp/x.db"},
        {DialogAnswer::uri("file:/tmp/x.db"), "/tmp/x.db"},
        {DialogAnswer::uri("file:///tmp/caf%C3%A9.sql?x=1#y"), "/tmp/caf\xC3\xA9.sql"},
        {DialogAnswer::uri("file:///tmp/100%zz"), "/tmp/100%zz"},
        {DialogAnswer::uri("file://server/share/x.db"), nullptr},
        {DialogAnswer::uri("https://example.com/x.db"), nullptr},
        {DialogAnswer::uri("file:///tmp/a%00b.db"), nullptr},
        {DialogAnswer::uri("file:relative.db"), nullptr},
        {DialogAnswer::uri("not a url"), nullptr},
        // The name would end at the NUL: a check for ".sql" would pass and "report.csv" be written.
        {DialogAnswer::path(std::string("/tmp/report.csv\0.sql", 20)), nullptr},
        {DialogAnswer::path(std::string("\0", 1)), nullptr},
    };
    for (const auto& c : cases) {
        auto path = app::picked(c.answer);
        if (c.path) {
            ASSERT_TRUE(path) << c.answer.value << ": " << path.error();
            EXPECT_EQ(path->native(), c.path);
        } else {
            ASSERT_FALSE(path) << c.answer.value;
            // A refused URL and a refused plain path give different messages, chosen by the
            // answer's kind.
            EXPECT_EQ(path.error(), c.answer.kind == DialogAnswer::Kind::Uri
                                        ? "URL is not a valid path"
                                        : "A file path cannot contain a NUL character. Choose another file.");
        }
    }
}

}  // namespace
