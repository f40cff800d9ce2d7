#pragma once
// One page of a CSV source as the interface shows it: column names, up to 200 records, a
// suggested SQL type per column, and the fingerprint later imports and saves compare against.
#include <string>
#include <vector>

namespace engine {

struct CsvPreview {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> inferred_types;  // "INTEGER", "REAL" or "TEXT" per column
    bool has_more = false;
    std::string delimiter;  // the one byte actually used
    std::string fingerprint;
};

// Direct form: {"columns","rows","inferredTypes","hasMore","delimiter","fingerprint"}.
void write_json(std::string& out, const CsvPreview& preview);

}  // namespace engine
