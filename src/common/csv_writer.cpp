#include "common/csv_writer.hpp"

#include <cstdint>
#include <cstring>

namespace common {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the eight bytes of `word` is `byte` (exact, with no false positives).
bool holds(std::uint64_t word, char byte) {
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
    return ((x - kOnes) & ~x & kHighs) != 0;
}

}  // namespace

CsvWriter::CsvWriter(char delimiter) : delimiter_(delimiter) {
    for (char c : {delimiter, '"', '\r', '\n'}) special_[static_cast<unsigned char>(c)] = true;
}

void CsvWriter::field(std::string& out, std::string_view value) {
    if (record_started_) out.push_back(delimiter_);
    record_started_ = true;
    if (plain(value)) {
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

bool CsvWriter::plain(std::string_view value) const {
    // Exported fields are many and short: eight bytes are checked at a time.
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= value.size(); i += 8) {
        std::memcpy(&word, value.data() + i, 8);
        if (holds(word, delimiter_) || holds(word, '"') || holds(word, '\r') || holds(word, '\n')) return false;
    }
    for (; i < value.size(); ++i)
        if (special_[static_cast<unsigned char>(value[i])]) return false;
    return true;
}

void CsvWriter::end_record(std::string& out) {
    out.push_back('\n');
    record_started_ = false;
}

}  // namespace common
