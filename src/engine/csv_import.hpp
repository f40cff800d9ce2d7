#pragma once
// Copying a CSV source into a new table of a SQLite source, in one transaction.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace engine {

// One column of the new table: which CSV field fills it, its name and its SQL type
// ("TEXT", "INTEGER" or "REAL", judged by the import).
struct ImportColumn {
    std::uint64_t source = 0;  // 0-based field position
    std::string name;
    std::string data_type;
};

// Accepts {"source","name","dataType"} (other keys ignored) or [source, name, dataType].
// Throws the JSON library's errors, like every argument record.
void from_json(const nlohmann::json& json, ImportColumn& column);

}  // namespace engine
