/*
 * Reads one line of PostgreSQL COPY text output into a row of values. read_copy_row splits the
 * line at tabs and maps the exact field \N to a null span. Every other field goes through
 * unescape, which appends the decoded bytes to the caller's shared buffer. Spans record offsets
 * into that buffer, so one buffer can hold many rows. A row without exactly `width` fields is
 * rolled back out of both containers.
 */
#include "remote/pg_copy_text.hpp"

#include "common/hex_digit.hpp"

namespace remote {
namespace {

bool octal_digit(char c) { return c >= '0' && c <= '7'; }

// Undoes COPY's escapes the way the server reads them back: the six control-character letters,
// up to three octal digits, "x" and up to two hex digits, and any other character as itself.
void unescape(std::string_view field, std::string& out) {
    // Each pass copies the text before the next backslash, then decodes the escape after it.
    for (std::size_t slash; (slash = field.find('\\')) != std::string_view::npos;) {
        out.append(field.substr(0, slash));
        field.remove_prefix(slash + 1);
        // A backslash at the very end of the field is kept as a literal backslash.
        if (field.empty()) {
            out.push_back('\\');
            return;
        }
        const char c = field.front();
        field.remove_prefix(1);
        switch (c) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'v': out.push_back('\v'); break;
            case 'x': {
                int value = 0, digits = 0;
                for (int d; digits < 2 && !field.empty() && (d = common::hex_value(field.front())) >= 0; ++digits) {
                    value = value * 16 + d;
                    field.remove_prefix(1);
                }
                // With no hex digit after it, \x stands for a plain x. Otherwise one or two digits
                // give the byte, so \x41 gives 0x41, and \x4g gives 0x04 followed by g.
                out.push_back(digits ? static_cast<char>(value) : 'x');
                break;
            }
            default:
                if (!octal_digit(c)) {
                    out.push_back(c);
                    break;
                }
                // One to three octal digits are read and the value is cut to a byte, so \777 (511)
                // gives 0xFF.
                int value = c - '0';
                for (int digits = 1; digits < 3 && !field.empty() && octal_digit(field.front()); ++digits) {
                    value = value * 8 + (field.front() - '0');
                    field.remove_prefix(1);
                }
                out.push_back(static_cast<char>(value & 0xFF));
        }
    }
    // The text after the last escape.
    out.append(field);
}

}  // namespace

bool read_copy_row(std::string_view line, std::size_t width, std::string& bytes, std::vector<ValueSpan>& spans) {
    // Only one trailing line feed is removed; a carriage return stays in the last value.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // A row of no columns is an empty line; of one column, an empty line is one empty value.
    if (width == 0) return line.empty();
    // These sizes are restored on any mismatch, so a failed row leaves nothing behind.
    const std::size_t bytes_before = bytes.size(), spans_before = spans.size();
    for (std::size_t count = 1;; ++count) {
        const std::size_t tab = line.find('\t');
        const std::string_view field = line.substr(0, tab);
        if (field == "\\N") {
            spans.push_back({0, ValueSpan::kNullValue});
        } else {
            const std::size_t offset = bytes.size();
            unescape(field, bytes);
            spans.push_back({offset, bytes.size() - offset});
        }
        const bool last = tab == std::string_view::npos;
        // Success needs the last field to arrive exactly at `width`. With width 2, a\tb\tc stops
        // at count 2 while a tab remains, and a lone a runs out at count 1; both fail.
        if (last && count == width) return true;
        if (last || count == width) break;
        line.remove_prefix(tab + 1);
    }
    bytes.resize(bytes_before);
    spans.resize(spans_before);
    return false;
}

}  // namespace remote
