/*
 * Names a CSV's columns from its first record and picks a SQL type for each column from sample
 * rows. column_names makes the names unique without regard to case, adding numbered suffixes.
 * infer_types gathers each column's values and lets infer_type choose TEXT, INTEGER or REAL.
 */
#include "engine/csv_inference.hpp"

#include <unordered_map>
#include <unordered_set>

#include "common/unicode.hpp"
#include "engine/csv_numbers.hpp"

namespace engine {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A leading zero marks an identifier ("007", "00.5", "0e5"), not a number; "0" and "0.5" pass.
bool leading_zero(std::string_view value) { return value.size() > 1 && value[0] == '0' && value[1] != '.'; }

bool looks_real(std::string_view value) { return value.find_first_of(".eE") != std::string_view::npos; }

}  // namespace

std::vector<std::string> column_names(const common::CsvRecord& first, bool header) {
    std::vector<std::string> names;
    std::unordered_set<std::string> taken;  // lower-cased
    // Per lower-cased base, the first suffix not yet known to be taken: a header of thousands
    // of equal names then costs one try per name instead of one per earlier name.
    std::unordered_map<std::string, std::size_t> next_suffix;
    for (std::size_t i = 0; i < first.size(); ++i) {
        // With no header, or for a blank header cell, the name comes from the 1-based position:
        // the third column becomes "column_3".
        std::string_view trimmed = header ? common::trim(first[i]) : std::string_view();
        std::string base;
        if (!trimmed.empty()) {
            while (trimmed.starts_with(kByteOrderMark)) trimmed.remove_prefix(kByteOrderMark.size());
            base = trimmed;
        } else {
            base = "column_" + std::to_string(i + 1);
        }
        std::string lower = common::unicode_lower(base);
        // Names are compared lower-cased, so after "Name" a second "name" becomes "name_2".
        if (taken.insert(lower).second) {
            names.push_back(std::move(base));
            continue;
        }
        std::size_t& n = next_suffix.try_emplace(std::move(lower), 2).first->second;
        std::string name;
        do {
            // A header of a,a,a gives a, a_2 and a_3; a suffixed name already taken, such as an
            // earlier "a_2", is skipped and counting goes on.
            name = base + "_" + std::to_string(n++);
        } while (!taken.insert(common::unicode_lower(name)).second);
        names.push_back(std::move(name));
    }
    return names;
}

std::string infer_type(const std::vector<std::string_view>& values) {
    bool any = false, integers = true, reals = true, real_marks = false;
    for (std::string_view value : values) {
        if (value.empty()) continue;
        any = true;
        // A single value with a leading zero makes the whole column TEXT.
        if (leading_zero(value)) return "TEXT";
        integers = integers && parse_i64(value).has_value();
        real_marks = real_marks || looks_real(value);
        reals = reals && parse_finite_real(value).has_value();
    }
    if (!any) return "TEXT";
    // INTEGER wins when every non-empty value parses as one; "1" and "2.5" give REAL.
    if (integers) return "INTEGER";
    // REAL also needs at least one value with ".", "e" or "E"; empty or all-blank columns are
    // TEXT.
    if (real_marks && reals) return "REAL";
    return "TEXT";
}

std::vector<std::string> infer_types(std::size_t columns, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::string> types;
    std::vector<std::string_view> values;
    for (std::size_t column = 0; column < columns; ++column) {
        values.clear();
        for (const auto& row : rows) {
            // Rows shorter than the column count add nothing, so a missing cell counts like an
            // empty one.
            if (column < row.size()) values.push_back(row[column]);
        }
        types.push_back(infer_type(values));
    }
    return types;
}

}  // namespace engine
