#pragma once
// One row of PostgreSQL's COPY text form read back into its values. The values are the same text
// the server sends a row-by-row client; COPY only marks a null as "\N" and escapes backslashes
// and control characters, which is undone here.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote {

// Where one value of a row stands in the bytes it was copied into; `length` is kNullValue for
// a null.
struct ValueSpan {
    static constexpr std::size_t kNullValue = static_cast<std::size_t>(-1);
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Appends the values of `line` (one row, its line feed included) to `bytes`, and where each
// stands to `spans`. False, with nothing appended, when the row does not hold `width` values.
bool read_copy_row(std::string_view line, std::size_t width, std::string& bytes, std::vector<ValueSpan>& spans);

}  // namespace remote
