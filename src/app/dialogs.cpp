/*
 * Builds the dialog descriptions the commands show and turns a dialog's answer into a filesystem
 * path. An answer of kind Uri goes through file_url_path, which accepts only file URLs on the
 * local host. Any other answer is used as given unless it holds a NUL.
 */
#include "app/dialogs.hpp"

#include <string>

#include "common/unicode.hpp"
#include "common/url.hpp"

namespace app {
namespace {

using platform::DialogSpec;

constexpr const char* kNulInPath = "A file path cannot contain a NUL character. Choose another file.";

// Open dialogs carry an empty suggested file name.
DialogSpec open_dialog(std::string title, std::string filter, std::vector<std::string> extensions) {
    return {DialogSpec::Kind::Open, std::move(title), "", std::move(filter), std::move(extensions)};
}

common::Result<std::filesystem::path> file_url_path(std::string_view url) {
    constexpr const char* kInvalid = "URL is not a valid path";
    auto colon = url.find(':');
    if (colon == std::string_view::npos || common::ascii_lower(std::string(url.substr(0, colon))) != "file") return common::fail(kInvalid);
    std::string_view rest = url.substr(colon + 1);
    // Query and fragment are cut before decoding, so a literal "?" ends the path while an encoded
    // "%3F" stays part of the name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && common::ascii_lower(std::string(host)) != "localhost") return common::fail(kInvalid);
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    // Without an authority the path must still be absolute: "file:/x" passes, while "file:x"
    // fails.
    if (!rest.starts_with('/')) return common::fail(kInvalid);
    std::string path = common::percent_decode(rest);
    // A path cannot hold NUL; passing one on would cut the name short in every system call.
    if (path.find('\0') != std::string::npos) return common::fail(kInvalid);
    return std::filesystem::path(path);
}

}  // namespace

// A nullopt kind equals none of the literals, so it falls through to the dialog for any openable
// file.
DialogSpec open_source_dialog(bool create, std::optional<std::string_view> kind) {
    if (create)
        return {DialogSpec::Kind::Save, "Create SQLite database", "Untitled.sqlite", "SQLite database",
                {"sqlite", "db", "sqlite3"}};
    if (kind == "sqlite") return open_dialog("Open SQLite database", "SQLite database", {"sqlite", "sqlite3", "db"});
    if (kind == "csv") return open_dialog("Open CSV or TSV file", "CSV / TSV", {"csv", "tsv"});
    if (kind == "sql") return open_dialog("Open SQL file", "SQL", {"sql"});
    return open_dialog("Open data or SQL", "SQLite, CSV, TSV or SQL", {"sqlite", "sqlite3", "db", "csv", "tsv", "sql"});
}

DialogSpec save_query_dialog() {
    return {DialogSpec::Kind::Save, "Save SQL query", "query.sql", "SQL", {"sql"}};
}

DialogSpec save_csv_dialog() {
    return {DialogSpec::Kind::Save, "Save edited CSV (original is unchanged unless you select it)", "edited.csv",
            "CSV / TSV", {"csv", "tsv"}};
}

DialogSpec export_dialog(std::string_view format) {
    // The format supplies both the suggested name and the only extension: "json" gives
    // "results.json".
    return {DialogSpec::Kind::Save, "Re-run read-only query and export all rows", "results." + std::string(format),
            "Query results", {std::string(format)}};
}

common::Result<DialogSpec> connection_file_dialog(std::string_view kind) {
    if (kind == "ca") return open_dialog("Choose database TLS CA certificate", "", {});
    if (kind == "hosts") return open_dialog("Choose trusted SSH known_hosts file", "", {});
    if (kind == "key") return open_dialog("Choose SSH private key (unlock encrypted keys in your SSH agent)", "", {});
    return common::fail("Choose an SSH key or TLS CA certificate.");
}

common::Result<std::filesystem::path> picked(const platform::DialogAnswer& answer) {
    if (answer.kind == platform::DialogAnswer::Kind::Uri) return file_url_path(answer.value);
    // Every system call would end the name at the NUL: "report.csv\0.sql" passes a check for
    // ".sql" and then writes "report.csv".
    if (answer.value.find('\0') != std::string::npos) return common::fail(kNulInPath);
    return std::filesystem::path(answer.value);
}

}  // namespace app
