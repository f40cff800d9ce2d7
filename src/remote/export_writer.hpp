#pragma once
// What a remote run hands back and where an export's rows go instead of the result.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "records/records.hpp"

namespace common {
class SafeFile;
}

namespace remote {

// The open export stream: the runner calls `start` once the columns are known, `row` for every
// data row in server order with its position among the rows seen, and `finish` at the stream's end.
class ExportWriter {
public:
    virtual ~ExportWriter() = default;
    virtual common::Status start(const std::vector<std::string>& columns) = 0;
    virtual common::Status row(const std::vector<std::string>& columns, const std::vector<records::Cell>& cells,
                               std::uint64_t index) = 0;
    virtual common::Status finish() = 0;
};

inline constexpr const char* kChooseExportFormat = "Choose CSV or JSON export.";

// The writer of `format` ("csv" or "json", exactly) over `file`, which must outlive it. Each row
// goes to the file's buffer as it arrives; nothing is held back.
common::Result<std::unique_ptr<ExportWriter>> export_writer(common::SafeFile& file, std::string_view format);

// A finished run: the result and the rows every statement's stream delivered (an export's count
// of rows written).
struct Performed {
    records::QueryResult result;
    std::uint64_t rows_streamed = 0;
};

}  // namespace remote
