#pragma once
// Reading what a CSV preview shows, within the bounds that keep its answer small: at most 200
// records of at most 200 cells, each cell at most 32 KiB, and 2 MiB of page cost (cell bytes
// plus 8 per cell). Records before the page are read and checked, but never held.
#include <cstdint>
#include <string>
#include <vector>

#include "common/csv_reader.hpp"
#include "common/result.hpp"
#include "engine/csv_page_index.hpp"

namespace engine {

// The column names from the reader's first record.
common::Result<std::vector<std::string>> read_columns(common::CsvReader& reader, bool header);

struct CsvPage {
    std::vector<std::vector<std::string>> rows;
    bool has_more = false;  // the page stopped before the end of the file
};

// Reads on from where a reader stands after the first record, `records` data records into the
// file, noting where records begin on the way.
class CsvPageReader {
public:
    CsvPageReader(common::CsvReader& reader, std::uint64_t records);

    // The page of records after the first `offset` data records.
    common::Result<CsvPage> read(std::uint64_t offset);
    // Where records began along the reading; to be learnt only once the file proved unchanged.
    const CsvPlaces& passed() const { return passed_; }

private:
    common::Result<bool> skip_to(std::uint64_t offset);
    common::Result<CsvPage> read_page();
    void count(std::uint64_t records);
    std::string row_error(const std::string& error) const;

    common::CsvReader& reader_;
    std::uint64_t records_;  // data records read so far
    CsvPlaces passed_;
};

}  // namespace engine
