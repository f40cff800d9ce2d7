/*
 * Appends compact JSON tokens to a caller's buffer. string copies text in runs: bytes needing no
 * change stay in the pending run that starts at plain. The run is flushed whenever an escape or a
 * replacement character must be written, and once more at the end.
 */
#include "common/json_writer.hpp"

#include <charconv>

#include "common/utf8.hpp"

namespace common::json {

void string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the run of characters copied as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const Utf8Sequence sequence = utf8_sequence_at(text, i);
            if (!sequence.valid) {
                // Flush the run before the bad bytes, write one U+FFFD, and restart the run after
                // the whole invalid sequence.
                out.append(text.data() + plain, i - plain);
                out.append(kReplacementCharacter);
                plain = i + sequence.length;
            }
            // A valid sequence stays in the run. Skip its continuation bytes; the loop's increment
            // adds the last one.
            i += sequence.length - 1;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case 0x08: out.append("\\b"); break;
            case 0x09: out.append("\\t"); break;
            case 0x0A: out.append("\\n"); break;
            case 0x0C: out.append("\\f"); break;
            case 0x0D: out.append("\\r"); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(escaped, sizeof escaped);
            }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out.push_back('"');
}

void uint(std::string& out, std::uint64_t value) {
    // The largest uint64, 18446744073709551615, has 20 digits, so to_chars cannot run out of room.
    char buffer[20];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void boolean(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void key(std::string& out, std::string_view name) {
    string(out, name);
    out.push_back(':');
}

}  // namespace common::json
