#include "common/csv_writer.hpp"

namespace common {

CsvWriter::CsvWriter(char delimiter) : delimiter_(delimiter) {
    for (char c : {delimiter, '"', '\r', '\n'}) special_[static_cast<unsigned char>(c)] = true;
}

void CsvWriter::field(std::string& out, std::string_view value) {
    if (record_started_) out.push_back(delimiter_);
    record_started_ = true;
    bool plain = true;
    for (char c : value) plain &= !special_[static_cast<unsigned char>(c)];
    if (plain) {
        out.append(value);
        return;
    }
    // Each inner quote is written twice: the text up to and including it, then one more.
    out.push_back('"');
    for (std::size_t quote; (quote = value.find('"')) != std::string_view::npos;) {
        out.append(value.substr(0, quote + 1));
        out.push_back('"');
        value.remove_prefix(quote + 1);
    }
    out.append(value);
    out.push_back('"');
}

void CsvWriter::end_record(std::string& out) {
    out.push_back('\n');
    record_started_ = false;
}

}  // namespace common
