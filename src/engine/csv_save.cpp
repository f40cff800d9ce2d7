/*
 * Reads cell edits from JSON and writes an edited copy of a CSV source through a temporary file.
 * save_csv checks the source kind and the destination, then requires the source's fingerprint to
 * match the one the preview returned. It builds a table of the edits, copies the byte-order mark,
 * the header and each record with its edits applied, and fails if any edit was not used. Only then
 * does it sync, recheck the fingerprint and commit. Each failure before the commit leaves the
 * destination untouched.
 */
#include "engine/csv_save.hpp"

#include <array>
#include <map>
#include <utility>

#include "common/csv_writer.hpp"
#include "common/json_record.hpp"
#include "common/safe_file.hpp"
#include "engine/csv_options.hpp"
#include "engine/workspace.hpp"

namespace engine {

using common::fail;
using common::Status;

namespace {

constexpr const char* kTemporaryMarker = "qvn-sql-tmp";

constexpr const char* kNotCsv = "Choose a CSV file.";
constexpr const char* kChangedOnDisk =
    "The CSV changed on disk. Reopen it before saving; your original was not overwritten.";
constexpr const char* kDuplicateEdits = "Duplicate cell edits were submitted.";
constexpr const char* kEditsGone = "Some edited cells no longer exist. The CSV was not replaced.";
constexpr const char* kChangedDuring = "The original CSV changed during saving. It was not overwritten.";

// Keyed by (row, column), so one record's edits are neighbours in column order.
using EditTable = std::map<std::pair<std::uint64_t, std::uint64_t>, std::string_view>;

// Writes one record with its edits in place, taking each applied edit out of the table.
void write_edited(common::CsvWriter& writer, std::string& line, const common::CsvRecord& record, std::uint64_t row,
                  EditTable& edits) {
    // The map is ordered by (row, column) and the columns are walked in ascending order, so one
    // iterator that starts at the row's first edit meets every matching edit. An edit at a column
    // past the record's last field stays in the table.
    auto edit = edits.lower_bound({row, 0});
    for (std::size_t column = 0; column < record.size(); ++column) {
        std::string_view value = record[column];
        if (edit != edits.end() && edit->first == std::pair<std::uint64_t, std::uint64_t>(row, column)) {
            value = edit->second;
            // Removing each edit as it is used means an empty table at the end shows that every
            // edit landed.
            edit = edits.erase(edit);
        }
        writer.field(line, value);
    }
    writer.end_record(line);
}

}  // namespace

common::Result<CsvEdit> read_csv_edit(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 3> kKeys{"row", "column", "value"};
    common::JsonRecord record(value, kKeys, "struct CsvEdit");
    if (auto shape = record.shape(); !shape) return fail(shape.error());
    auto row = record.u64(0);
    if (!row) return fail(row.error());
    auto column = record.u64(1);
    if (!column) return fail(column.error());
    auto text = record.text(2);
    if (!text) return fail(text.error());
    return CsvEdit{*row, *column, std::move(*text)};
}

// Streams the source record by record into the temporary file; only the edits are held. From
// the temporary file's creation on, returning early drops it, which removes the file.
Status Workspace::save_csv(std::string_view id, const std::filesystem::path& dest, const CsvOptions& options,
                           std::string_view expected, const std::vector<CsvEdit>& edits) {
    const FileWriting writing = file_writing();
    auto csv = source(id);
    if (!csv) return fail(csv.error());
    if ((*csv)->kind != Source::Kind::Csv) return fail(kNotCsv);
    // Passing the source's id lets the edited CSV replace its own file.
    if (auto allowed = check_destination(dest, {"csv", "tsv"}, id); !allowed) return allowed;
    const std::filesystem::path& path = (*csv)->path;
    auto before = fingerprint(path);
    if (!before) return fail(before.error());
    // `expected` is the fingerprint the preview handed back, so edits made against an older state
    // of the file are refused.
    if (*before != expected) return fail(kChangedOnDisk);

    EditTable table;
    for (const CsvEdit& edit : edits) {
        // A second edit for the same (row, column) fails the emplace, and the whole save is
        // refused.
        if (!table.emplace(std::pair(edit.row, edit.column), edit.value).second) return fail(kDuplicateEdits);
    }

    auto file = common::SafeFile::create_marked(dest, kTemporaryMarker);
    if (!file) return fail("Could not start CSV save: " + file.error());
    // "auto" follows the source's extension, not the destination's.
    auto delimiter = options.byte(path);
    if (!delimiter) return fail(delimiter.error());
    common::CsvWriter writer(*delimiter);
    auto reader = options.reader(path);
    if (!reader) return fail(reader.error());

    // Spreadsheet programs tell UTF-8 by the mark, so a copy keeps it.
    auto mark = reader->byte_order_mark();
    if (!mark) return fail(mark.error());
    if (*mark) {
        if (auto written = file->write(common::kUtf8ByteOrderMark); !written) return written;
    }
    std::string line;
    if (options.header) {
        auto header = reader->headers();
        // An error reported with a bound the reader passed gets the "CSV header:" location. Any
        // other error is returned as it is.
        if (!header && reader->passed() != common::CsvBound::none) {
            return fail("CSV header: " + header.error() + ". The CSV was not replaced.");
        }
        if (!header) return fail(header.error());
        if (!(*header)->empty()) {  // an empty file has no header to write
            for (std::size_t i = 0; i < (*header)->size(); ++i) writer.field(line, (**header)[i]);
            writer.end_record(line);
            if (auto written = file->write(line); !written) return written;
        }
    }
    common::CsvRecord record;
    // `row` counts data records from 0, matching CsvEdit.row. The message shows row + 1.
    for (std::uint64_t row = 0;; ++row) {
        auto more = reader->next(record);
        if (!more && reader->passed() != common::CsvBound::none) {
            return fail("CSV row " + std::to_string(row + 1) + ": " + more.error() + ". The CSV was not replaced.");
        }
        if (!more) return fail(more.error());
        if (!*more) break;
        line.clear();
        write_edited(writer, line, record, row, table);
        if (auto written = file->write(line); !written) return written;
    }
    // A leftover edit names a row or column the file does not have. For a record with 3 fields, an
    // edit at (4, 5) ends here.
    if (!table.empty()) return fail(kEditsGone);

    // The copy is flushed to disk first. The source is then checked against `expected` once more,
    // so a change made while streaming blocks the commit.
    if (auto synced = file->sync(); !synced) return synced;
    auto after = fingerprint(path);
    if (!after) return fail(after.error());
    if (*after != expected) return fail(kChangedDuring);
    return file->commit();
}

}  // namespace engine
