#pragma once
// CSV writer: a field is enclosed in double quotes only when it holds the delimiter, a double
// quote, a CR or a LF; inner quotes are doubled; every record ends with one LF.
#include <array>
#include <string>
#include <string_view>

namespace common {

class CsvWriter {
public:
    explicit CsvWriter(char delimiter);

    // Appends one field to `out`, after a delimiter unless it starts the record.
    void field(std::string& out, std::string_view value);
    // Ends the record.
    void end_record(std::string& out);

    template <class Fields>
    void record(std::string& out, const Fields& fields) {
        for (const auto& value : fields) field(out, value);
        end_record(out);
    }

private:
    // Whether the field can be written as it is, without quotes.
    bool plain(std::string_view value) const;

    char delimiter_;
    bool record_started_ = false;
    // The bytes that make a field need quotes, looked up once per byte.
    std::array<bool, 256> special_{};
};

}  // namespace common
