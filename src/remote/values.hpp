#pragma once
// One result row of a PostgreSQL or MySQL server turned into result-grid cells. The row comes
// in the clients' text form together with each column's type information, so the conversion
// runs without a server; the thin readers at the end take both out of the clients' results.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "records/records.hpp"

struct pg_result;     // libpq's PGresult
struct st_mysql_res;  // libmariadb's MYSQL_RES

namespace remote {

// A column value as the client delivered it; no value is SQL NULL.
using RawValue = std::optional<std::string_view>;

struct PgColumn {
    std::string name;
    std::uint32_t type_oid = 0;
    bool binary = false;  // the value arrived in binary format
};

struct MysqlColumn {
    std::string name;
    unsigned type = 0;  // enum_field_types
    unsigned flags = 0;
    unsigned charset = 0;  // 63 is binary
    unsigned long length = 0;  // display width; TINYINT(1) is a boolean column
};

// One cell per column in column order into `cells`, or "Column {name}: {reason}" / the
// unsupported-type sentence for the whole row. `values` holds one entry per column. Passing the
// same `cells` for every row of a stream reuses its buffers.
common::Status pg_cells(std::span<const PgColumn> columns, std::span<const RawValue> values,
                        std::vector<records::Cell>& cells);
common::Status mysql_cells(std::span<const MysqlColumn> columns, std::span<const RawValue> values,
                           std::vector<records::Cell>& cells);

// The columns of a result and the values of one of its rows, as the clients hand them out.
// The values point into the client's result and live as long as it (MySQL: until the next
// fetch); `pg_values` puts them over `values`.
std::vector<PgColumn> pg_columns(const pg_result* result);
void pg_values(const pg_result* result, int row, std::vector<RawValue>& values);
std::vector<MysqlColumn> mysql_columns(st_mysql_res* result);
std::vector<RawValue> mysql_values(st_mysql_res* result, char** row);

}  // namespace remote
