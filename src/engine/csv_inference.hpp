#pragma once
// Column names and suggested SQL types of a CSV preview.
#include <string>
#include <string_view>
#include <vector>

#include "common/csv_reader.hpp"

namespace engine {

// One name per field of the file's first record: the trimmed header without leading
// byte-order marks, or "column_{i}" when there is no header or it is blank; names that
// collide case-insensitively get "_2", "_3", ... added to their base.
std::vector<std::string> column_names(const common::CsvRecord& first, bool header);

// "INTEGER", "REAL" or "TEXT" for the values of one column (empty values left out).
std::string infer_type(const std::vector<std::string_view>& values);

// infer_type for each of the first `columns` columns of a page's rows; a row too short to have
// a column gives it no value.
std::vector<std::string> infer_types(std::size_t columns, const std::vector<std::vector<std::string>>& rows);

}  // namespace engine
