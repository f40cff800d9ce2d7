#pragma once
// Copying a CSV source into a new table of a SQLite source, in one transaction.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace engine {

// One column of the new table: which CSV field fills it, its name and its SQL type
// ("TEXT", "INTEGER" or "REAL", judged by the import).
struct ImportColumn {
    std::uint64_t source = 0;  // 0-based field position
    std::string name;
    std::string data_type;
};

// Accepts {"source","name","dataType"} (other keys ignored) or [source, name, dataType].
common::Result<ImportColumn> read_import_column(const nlohmann::json& value);

}  // namespace engine
