#include "engine/csv_preview.hpp"

#include "common/json_writer.hpp"
#include "engine/csv_inference.hpp"
#include "engine/csv_options.hpp"
#include "engine/csv_page_index.hpp"
#include "engine/csv_preview_page.hpp"
#include "engine/workspace.hpp"

namespace engine {

using common::fail;
using common::Result;

namespace {

constexpr const char* kNotCsv = "Choose a CSV or TSV file.";
constexpr const char* kChanged = "The CSV changed while reading its preview. Refresh to read the current file.";

void write_texts(std::string& out, const std::vector<std::string>& texts) {
    out.push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out.push_back(',');
        common::json::string(out, texts[i]);
    }
    out.push_back(']');
}

// Moves the reader to the known place nearest before the page, when an earlier reading of this
// state of the file found one; how many data records lie before where it then stands. The
// index is locked only for the look-up.
std::uint64_t start_near(common::CsvReader& reader, common::Guarded<CsvPageIndex>& pages, const CsvPageKey& key,
                         std::uint64_t offset) {
    std::optional<CsvPlace> known;
    if (auto index = pages.lock()) known = (*index)->nearest(key, offset);
    if (known && reader.seek(known->offset)) return known->records;
    return 0;
}

// A page read while the file changed may mix its two versions.
common::Status unchanged_since(const std::filesystem::path& path, const std::string& before) {
    auto after = fingerprint(path);
    if (!after) return fail(after.error());
    if (*after != before) return fail(kChanged);
    return {};
}

}  // namespace

void write_json(std::string& out, const CsvPreview& preview) {
    out.push_back('{');
    common::json::key(out, "columns");
    write_texts(out, preview.columns);
    out.push_back(',');
    common::json::key(out, "rows");
    out.push_back('[');
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        if (i) out.push_back(',');
        write_texts(out, preview.rows[i]);
    }
    out.push_back(']');
    out.push_back(',');
    common::json::key(out, "inferredTypes");
    write_texts(out, preview.inferred_types);
    out.push_back(',');
    common::json::key(out, "hasMore");
    common::json::boolean(out, preview.has_more);
    out.push_back(',');
    common::json::key(out, "delimiter");
    common::json::string(out, preview.delimiter);
    out.push_back(',');
    common::json::key(out, "fingerprint");
    common::json::string(out, preview.fingerprint);
    out.push_back('}');
}

// Every record before `offset` is read and checked, but only the page is kept, so memory stays
// flat wherever the page lies. Where records begin is remembered for the file as it is now, so
// a later page starts near its records instead of reading the file from its start again.
Result<CsvPreview> Workspace::preview(std::string_view id, const CsvOptions& options, std::uint64_t offset) {
    auto csv = source(id);
    if (!csv) return fail(csv.error());
    if ((*csv)->kind != Source::Kind::Csv) return fail(kNotCsv);
    const std::filesystem::path& path = (*csv)->path;

    auto before = file_state(path);
    if (!before) return fail(before.error());
    auto reader = options.reader(path);
    if (!reader) return fail(reader.error());
    auto columns = read_columns(*reader, options.header);
    if (!columns) return fail(columns.error());

    const CsvPageKey key{*before, reader->delimiter(), options.header};
    CsvPageReader reading(*reader, start_near(*reader, (*csv)->pages, key, offset));
    auto page = reading.read(offset);
    if (!page) return fail(page.error());
    std::vector<std::string> types = infer_types(columns->size(), page->rows);

    if (auto unchanged = unchanged_since(path, before->fingerprint); !unchanged) return fail(unchanged.error());
    if (auto pages = (*csv)->pages.lock()) (*pages)->learn(key, reading.passed());
    return CsvPreview{
        .columns = std::move(*columns),
        .rows = std::move(page->rows),
        .inferred_types = std::move(types),
        .has_more = page->has_more,
        .delimiter = std::string(1, reader->delimiter()),
        .fingerprint = std::move(before->fingerprint),
    };
}

}  // namespace engine
