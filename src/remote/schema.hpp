#pragma once
// Reading a remote database's tables and views from information_schema: the one query, and its
// rows grouped into the same records local sources produce.
#include <string>
#include <vector>

#include "common/result.hpp"
#include "records/records.hpp"
#include "remote/connection.hpp"
#include "remote/parsed_statement.hpp"

namespace remote {

inline constexpr std::size_t kMaxSchemaColumns = 20'000;

// The query in the dialect's form: eight values per column (schema, table, column, data type,
// nullability, default, table type, primary-key mark), ordered by schema, table and position,
// at most one row past the limit.
std::string schema_query(Dialect dialect);

// One record per table or view, in the rows' order; fails once the rows pass the limit.
common::Result<std::vector<records::SchemaObject>> schema_records(const std::vector<TextRow>& rows);

}  // namespace remote
