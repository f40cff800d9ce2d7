#include "engine/csv_preview_page.hpp"

#include "engine/csv_inference.hpp"

namespace engine {

using common::fail;
using common::Result;

namespace {

constexpr std::size_t kPageRecords = 200;
constexpr std::size_t kMaxFields = 200;
constexpr std::size_t kMaxFieldBytes = 32 * 1024;
constexpr std::size_t kMaxPageCost = 2 * 1024 * 1024;
constexpr std::size_t kCostPerField = 8;
// Records are passed by this thread alone for this many bytes, and again after the threads
// stopped at a record they could not judge: a page near its known place never pays for
// starting them.
constexpr std::uint64_t kSkipAloneBytes = 4 << 20;

constexpr const char* kTooWide =
    "CSV preview supports up to 200 columns and 32 KiB per cell. Import the file into SQLite to query a narrower "
    "selection.";

// The reader's field limit stops a record it has to read in pieces; one that lies whole in its
// buffer comes back as it is.
bool has_oversized_cell(const common::CsvRecord& record) {
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i].size() > kMaxFieldBytes) return true;
    }
    return false;
}

bool stopped_at_oversized_cell(const common::CsvReader& reader) {
    return reader.passed() == common::CsvBound::field;
}

std::size_t cost_of(const common::CsvRecord& record) {
    std::size_t cost = 0;
    for (std::size_t i = 0; i < record.size(); ++i) cost += record[i].size() + kCostPerField;
    return cost;
}

std::vector<std::string> texts_of(const common::CsvRecord& record) {
    std::vector<std::string> texts;
    texts.reserve(record.size());
    for (std::size_t i = 0; i < record.size(); ++i) texts.emplace_back(record[i]);
    return texts;
}

}  // namespace

// The first record is held for the whole reading, header or not, so its cells are bounded like
// a page's.
Result<std::vector<std::string>> read_columns(common::CsvReader& reader, bool header) {
    reader.limit_fields(kMaxFieldBytes);
    auto first = reader.headers();
    if (!first) return fail(stopped_at_oversized_cell(reader) ? kTooWide : first.error());
    if (has_oversized_cell(**first)) return fail(kTooWide);
    return column_names(**first, header);
}

CsvPageReader::CsvPageReader(common::CsvReader& reader, std::uint64_t records)
    : reader_(reader), records_(records), passed_(reader.position()) {}

Result<CsvPage> CsvPageReader::read(std::uint64_t offset) {
    auto reached = skip_to(offset);
    if (!reached) return fail(reached.error());
    if (!*reached) return CsvPage{};  // the file ended before the page
    return read_page();
}

// Records before the page cost nothing, but each is checked like a page's, so a broken one
// fails every later page too.
Result<bool> CsvPageReader::skip_to(std::uint64_t offset) {
    // Skipped records have only the reader's own bound.
    reader_.limit_fields(common::kNoFieldLimit);
    common::CsvRecord record;
    std::uint64_t alone_from = reader_.position();
    std::uint64_t alone_bytes = kSkipAloneBytes;
    while (records_ < offset) {
        if (reader_.position() - alone_from >= alone_bytes) {
            const std::uint64_t before = records_;
            auto skipped = reader_.skip_segments(offset - records_, [&](std::uint64_t records, std::uint64_t at) {
                passed_.reached(before + records, at);
            });
            if (!skipped) return fail(row_error(skipped.error()));
            records_ += *skipped;
            // In a file whose records the threads keep leaving to the parser, try them less often.
            if (*skipped == 0) alone_bytes *= 2;
            alone_from = reader_.position();
            continue;
        }
        if (const std::uint64_t skipped = reader_.skip_buffered(offset - records_)) {
            count(skipped);
            continue;
        }
        auto more = reader_.next(record);
        if (!more) return fail(row_error(more.error()));
        if (!*more) return false;
        count(1);
    }
    return true;
}

Result<CsvPage> CsvPageReader::read_page() {
    // A page record is read no further than its first oversized cell.
    reader_.limit_fields(kMaxFieldBytes);
    CsvPage page;
    common::CsvRecord record;
    std::size_t cost = 0;
    for (;;) {
        auto more = reader_.next(record);
        if (!more && stopped_at_oversized_cell(reader_)) {
            if (page.rows.size() < kPageRecords) return fail(kTooWide);
            page.has_more = true;  // the page was full before this record
            return page;
        }
        if (!more) return fail(row_error(more.error()));
        if (!*more) return page;
        count(1);
        if (page.rows.size() == kPageRecords) {
            page.has_more = true;
            return page;
        }
        if (record.size() > kMaxFields || has_oversized_cell(record)) return fail(kTooWide);
        const std::size_t record_cost = cost_of(record);
        if (cost + record_cost > kMaxPageCost) {
            page.has_more = true;
            return page;
        }
        cost += record_cost;
        page.rows.push_back(texts_of(record));
    }
}

void CsvPageReader::count(std::uint64_t records) {
    records_ += records;
    passed_.reached(records_, reader_.position());
}

// For the record after the last one counted, the one that failed.
std::string CsvPageReader::row_error(const std::string& error) const {
    return "CSV row " + std::to_string(records_ + 1) + ": " + error + ". Check delimiter/header options.";
}

}  // namespace engine
