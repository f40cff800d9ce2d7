#include "engine/csv_preview.hpp"

#include "common/json_writer.hpp"
#include "engine/csv_inference.hpp"
#include "engine/csv_options.hpp"
#include "engine/workspace.hpp"

namespace engine {

using common::fail;
using common::Result;

namespace {

constexpr std::size_t kPageRecords = 200;
constexpr std::size_t kMaxFields = 200;
constexpr std::size_t kMaxFieldBytes = 32 * 1024;
constexpr std::size_t kMaxPageCost = 2 * 1024 * 1024;
constexpr std::size_t kCostPerField = 8;

constexpr const char* kNotCsv = "Choose a CSV or TSV file.";
constexpr const char* kTooWide =
    "CSV preview supports up to 200 columns and 32 KiB per cell. Import the file into SQLite to query a narrower "
    "selection.";
constexpr const char* kChanged = "The CSV changed while reading its preview. Refresh to read the current file.";

void write_texts(std::string& out, const std::vector<std::string>& texts) {
    out.push_back('[');
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out.push_back(',');
        common::json::string(out, texts[i]);
    }
    out.push_back(']');
}

// The reader's field limit stops a record it has to read in pieces; one that lies whole in its
// buffer comes back as it is.
bool has_oversized_cell(const common::CsvRecord& record) {
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i].size() > kMaxFieldBytes) return true;
    }
    return false;
}

std::optional<CsvPlace> nearest_place(common::Guarded<CsvPageIndex>& pages, const CsvPageKey& key,
                                      std::uint64_t records) {
    auto index = pages.lock();
    if (!index) return std::nullopt;
    return (*index)->nearest(key, records);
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

    CsvPreview preview;
    auto before = file_state(path);
    if (!before) return fail(before.error());
    auto reader = options.reader(path);
    if (!reader) return fail(reader.error());
    // The first record is held for the whole reading, header or not, so its cells are bounded
    // like a page's.
    reader->limit_fields(kMaxFieldBytes);
    auto first = reader->headers();
    if (!first) return fail(reader->passed() == common::CsvBound::field ? kTooWide : first.error());
    if (has_oversized_cell(**first)) return fail(kTooWide);
    preview.columns = column_names(**first, options.header);

    const CsvPageKey key{*before, reader->delimiter(), options.header};
    std::uint64_t number = 0;  // data records read so far
    if (auto known = nearest_place((*csv)->pages, key, offset); known && reader->seek(known->offset)) {
        number = known->records;
    }
    CsvPlaces passed(reader->position());
    common::CsvRecord record;
    std::size_t cost = 0;
    for (;;) {
        if (number < offset) {
            if (const std::uint64_t skipped = reader->skip_buffered(offset - number)) {
                number += skipped;
                passed.reached(number, reader->position());
                continue;
            }
        }
        // A page record is read no further than its first oversized cell. Skipped records have
        // only the reader's own bound.
        reader->limit_fields(number >= offset ? kMaxFieldBytes : common::kNoFieldLimit);
        auto more = reader->next(record);
        if (!more && reader->passed() == common::CsvBound::field) {
            if (preview.rows.size() < kPageRecords) return fail(kTooWide);
            preview.has_more = true;  // the page was full before this record
            break;
        }
        if (!more) {
            return fail("CSV row " + std::to_string(number + 1) + ": " + more.error() +
                        ". Check delimiter/header options.");
        }
        if (!*more) break;
        ++number;
        passed.reached(number, reader->position());
        if (number <= offset) continue;
        if (preview.rows.size() == kPageRecords) {
            preview.has_more = true;
            break;
        }
        if (record.size() > kMaxFields || has_oversized_cell(record)) return fail(kTooWide);
        std::size_t record_cost = 0;
        for (std::size_t i = 0; i < record.size(); ++i) record_cost += record[i].size() + kCostPerField;
        if (cost + record_cost > kMaxPageCost) {
            preview.has_more = true;
            break;
        }
        cost += record_cost;
        std::vector<std::string>& row = preview.rows.emplace_back();
        row.reserve(record.size());
        for (std::size_t i = 0; i < record.size(); ++i) row.emplace_back(record[i]);
    }

    std::vector<std::string_view> values;
    for (std::size_t column = 0; column < preview.columns.size(); ++column) {
        values.clear();
        for (const auto& row : preview.rows) {
            if (column < row.size()) values.push_back(row[column]);
        }
        preview.inferred_types.push_back(infer_type(values));
    }

    auto after = fingerprint(path);
    if (!after) return fail(after.error());
    if (*after != before->fingerprint) return fail(kChanged);
    if (auto pages = (*csv)->pages.lock()) (*pages)->learn(key, passed);
    preview.delimiter = std::string(1, reader->delimiter());
    preview.fingerprint = std::move(before->fingerprint);
    return preview;
}

}  // namespace engine
