#pragma once
// Edited copies of a CSV source: the user's cell edits applied to a streamed re-write.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace engine {

// One edited cell; `row` counts data records from 0 (the header is not counted).
struct CsvEdit {
    std::uint64_t row = 0;
    std::uint64_t column = 0;
    std::string value;
};

// Accepts {"row","column","value"} (other keys ignored) or [row, column, value].
common::Result<CsvEdit> read_csv_edit(const nlohmann::json& value);

}  // namespace engine
