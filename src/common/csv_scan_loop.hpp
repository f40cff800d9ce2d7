// The record scan's loop, included by csv_scan.cpp once per instruction set (so no include
// guard): the including namespace provides `masks` (a ByteMasks for 64 bytes), `parity` (bit i
// set when bits 0 to i hold an odd number of ones), `ones` (a population count) and
// `whole_utf8` (whether 64 bytes from a character's start are whole characters; false when
// unsure, as the text is then checked a character at a time).
//
// Quotes are paired by a running parity, so bytes between an opening quote and its closing one
// are text, and a doubled quote inside changes nothing. The parser opens quotes only at the start
// of a field or right after a closing quote (a doubled one); a quote elsewhere outside quotes, an
// inch mark in 12" or one after a field's closing quote, is text to it. The first such quote the
// parity meets is taken out of the block's quotes and the parity run again, as often as a block
// holds them, so the scan reads every quote as the parser does.
// A record's bytes are checked as UTF-8 as they come, quotes included: removing ASCII quotes
// from valid text leaves it valid, and when the raw bytes fail, the parser judges that record
// alone.
//
// A scan that begins inside a record (a segment of a file cut at any byte) first looks for that
// record's end and only notes its delimiters there: its width is judged where the bytes before
// it are known.
CsvScanSummary scan(const CsvScanInput& in, const CsvScanEntry& entry) {
    const char* data = in.buffer.data();
    const std::size_t end = in.buffer.size();
    const std::size_t blocks_end = std::min(end, in.blocks_end);
    const std::size_t width = in.width;
    const bool skip_blank_lines = width > 1;
    CsvScanSummary out;
    out.pos = in.pos;
    bool in_head = !entry.at_record_start;    // the record the scan began inside has not ended yet
    std::size_t delimiters = 0;               // outside quotes, in the record so far
    std::size_t valid_to = in.pos + entry.checked;  // the bytes before it are whole UTF-8 sequences
    std::uint64_t inside = entry.inside_quotes ? ~0ull : 0;  // all ones when the block starts inside quotes
    std::uint64_t follows_separator = entry.follows_separator;          // bit 0: the block starts a field
    std::uint64_t follows_line_break = entry.follows_line_break;        // bit 0: the block starts a line
    std::uint64_t follows_cr = entry.follows_cr;                        // bit 0: the byte before is a CR
    std::uint64_t follows_closing_quote = entry.follows_closing_quote;  // bit 0: the byte before closes quotes
    auto stop = [&] {
        out.stopped = true;
        return out;
    };
    if (width == 0) return stop();
    for (std::size_t block = in.pos; out.records < in.limit && blocks_end - block >= 64; block += 64) {
        const ByteMasks m = masks(data + block, in.delimiter);
        std::uint64_t delims, cr, line_breaks, ends;
        if (!(m.quote | m.cr | inside)) {
            // Most blocks of most files: no quotes to pair and only LF line ends (an LF right
            // after the previous block's CR ends nothing).
            delims = m.delimiter;
            cr = 0;
            line_breaks = m.lf;
            ends = m.lf & ~follows_cr;
            follows_closing_quote = 0;
        } else if (inside && !m.quote) {
            // A block wholly inside quotes is text: it ends nothing and counts nothing.
            delims = cr = line_breaks = ends = 0;
            follows_closing_quote = 0;
        } else {
            std::uint64_t quotes = m.quote;  // the quotes that open or close
            std::uint64_t quoted, closing;
            for (;;) {
                quoted = parity(quotes) ^ inside;  // the closing quote is outside
                delims = m.delimiter & ~quoted;
                cr = m.cr & ~quoted;
                line_breaks = cr | (m.lf & ~quoted);
                closing = quotes & ~quoted;
                const std::uint64_t field_starts = ((delims | line_breaks) << 1) | follows_separator;
                // Quotes the parity opens where the parser does not. Everything before the first
                // of them was read as the parser reads it, so that one is text.
                const std::uint64_t text = quotes & quoted & ~field_starts & ~((closing << 1) | follows_closing_quote);
                if (!text) break;
                quotes &= ~(text & -text);
            }
            inside = quoted >> 63 ? ~0ull : 0;
            // A line ends at a CR, or at an LF that does not follow one.
            ends = cr | (m.lf & ~quoted & ~((cr << 1) | follows_cr));
            follows_closing_quote = closing >> 63;
        }
        const std::uint64_t blank = ends & ((line_breaks << 1) | follows_line_break);
        follows_separator = (delims | line_breaks) >> 63;
        follows_line_break = line_breaks >> 63;
        follows_cr = cr >> 63;

        // Extend the checked text over this block, and over the bytes a character begun in it
        // takes from the next one.
        if (valid_to >= block && valid_to < block + 64) {
            const std::uint64_t unchecked = m.high & (~0ull << (valid_to - block));
            if (!unchecked || (valid_to == block && whole_utf8(data + block))) {
                valid_to = block + 64;
            } else {
                const std::size_t from = block + std::countr_zero(unchecked);
                valid_to = from + valid_utf8_prefix(std::string_view(data + from, block + 64 - from));
                if (valid_to < block + 64) {
                    const std::size_t to = std::min(end, block + 67);
                    valid_to += valid_utf8_prefix(std::string_view(data + valid_to, to - valid_to));
                }
            }
        }

        std::uint64_t uncounted = delims;
        for (; ends; ends &= ends - 1) {
            const int bit = std::countr_zero(ends);
            const std::size_t at = block + bit;
            const std::uint64_t before = (1ull << bit) - 1;
            delimiters += ones(uncounted & before);
            uncounted &= ~before;
            const bool record = !(skip_blank_lines && (blank >> bit & 1));
            if (record && (at > valid_to || (!in_head && delimiters != width - 1))) return stop();
            std::size_t next = at + 1;
            if (data[at] == '\r') {
                if (next == end) return stop();
                if (data[next] == '\n') ++next;
            }
            if (in_head) {
                in_head = false;
                out.head_ended = true;
                out.head_is_record = record;
                out.head_delimiters = delimiters;
            } else if (record) {
                ++out.records;
            }
            delimiters = 0;
            out.pos = next;
            if (out.records == in.limit) return out;
        }
        delimiters += ones(uncounted);
    }
    out.open_delimiters = delimiters;
    out.valid_to = valid_to;
    out.inside_quotes = inside != 0;
    out.after_closing_quote = follows_closing_quote != 0;
    return out;
}
