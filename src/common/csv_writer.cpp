#include "common/csv_writer.hpp"

namespace common {

void CsvWriter::field(std::string& out, std::string_view value) {
    if (record_started_) out.push_back(delimiter_);
    record_started_ = true;
    const char special[] = {delimiter_, '"', '\r', '\n'};
    if (value.find_first_of(std::string_view(special, sizeof special)) == std::string_view::npos) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (char c : value) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void CsvWriter::end_record(std::string& out) {
    out.push_back('\n');
    record_started_ = false;
}

}  // namespace common
