/*
 * Walks the SQL text once from `pos_`, skipping white space and comments and handing each token to
 * a sink as it is found, with a flag for whether a gap stood before it. `lex_mysql` keeps the
 * tokens, while `count_mysql` only counts the semicolon-separated statements. Both build a fresh
 * `Lexer`, since its position only moves forward. The first error stops the walk, and its message
 * gives the character where the trouble starts.
 */
#include "remote/mysql_lexer.hpp"

#include <string>

#include "common/number_text.hpp"

namespace remote {
namespace {

// Space plus the bytes from tab through carriage return (tab, line feed, vertical tab, form feed,
// carriage return).
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Bytes from 0x80 up count as word bytes, so a UTF-8 name stays a single word token.
bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 0x80;
}

class Lexer {
public:
    Lexer(std::string_view sql, MysqlModes modes)
        : sql_(sql), escapes_(!modes.no_backslash_escapes), ansi_quotes_(modes.ansi_quotes) {}

    // Hands each token to `sink` as it is found, so that a caller can count without keeping them.
    template <class Sink>
    common::Status each(Sink&& sink) {
        // The server would end the text at a NUL, wherever it stands.
        if (std::size_t nul = sql_.find('\0'); nul != std::string_view::npos)
            return failure("NUL characters are not supported", nul);
        // Set by white space or a skipped comment and cleared after each token, so it describes
        // only the gap just before the next token.
        bool spaced = false;
        while (pos_ < sql_.size()) {
            if (is_space(at(pos_))) {
                ++pos_;
                spaced = true;
                continue;
            }
            auto comment = skip_comment();
            if (!comment) return common::fail(comment.error());
            if (*comment) {
                spaced = true;
                continue;
            }
            std::size_t start = pos_;
            auto kind = scan_token();
            if (!kind) return common::fail(kind.error());
            sink(Token{*kind, sql_.substr(start, pos_ - start), spaced});
            spaced = false;
        }
        return {};
    }

private:
    // Reading past the end yields 0, so lookahead such as `at(pos_ + 2)` needs no bounds check of
    // its own.
    unsigned char at(std::size_t i) const { return i < sql_.size() ? static_cast<unsigned char>(sql_[i]) : 0; }

    // Character positions count UTF-8 characters from 1, as an editor shows them.
    std::unexpected<std::string> failure(std::string_view what, std::size_t offset) const {
        std::size_t character = 1;
        // Only bytes that are not UTF-8 continuation bytes start a character. For "é;x", offset 3
        // counts C3 and 3B but not A9, giving character 3.
        for (std::size_t i = 0; i < offset; ++i) character += (at(i) & 0xC0) != 0x80;
        return common::fail(std::string(what) + " at character " +
                            common::format_integer(static_cast<std::int64_t>(character)));
    }

    // True when a comment was skipped.
    common::Result<bool> skip_comment() {
        unsigned char c = at(pos_);
        // Two dashes start a comment only before white space, a control byte or the end of the
        // text, so "1--1" lexes as punctuation and words.
        bool dash_comment = c == '-' && at(pos_ + 1) == '-' &&
                            (pos_ + 2 >= sql_.size() || is_space(at(pos_ + 2)) || is_control(at(pos_ + 2)));
        if (c == '#' || dash_comment) {
            std::size_t end = sql_.find('\n', pos_);
            pos_ = end == std::string_view::npos ? sql_.size() : end + 1;
            return true;
        }
        if (c != '/' || at(pos_ + 1) != '*') return false;
        if (at(pos_ + 2) == '!' || (at(pos_ + 2) == 'M' && at(pos_ + 3) == '!')) {
            return failure("executable comments are not supported", pos_);
        }
        std::size_t end = sql_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return failure("unterminated comment", pos_);
        pos_ = end + 2;
        return true;
    }

    common::Result<TokenKind> scan_token() {
        unsigned char c = at(pos_);
        if (c == '\'' || c == '"') return scan_quoted(c);
        if (c == '`') return scan_backtick();
        if (is_word_byte(c)) {
            while (pos_ < sql_.size() && is_word_byte(at(pos_))) ++pos_;
            return TokenKind::word;
        }
        ++pos_;
        return TokenKind::punct;
    }

    common::Result<TokenKind> scan_quoted(unsigned char quote) {
        std::size_t start = pos_++;
        bool backslash = false;
        while (pos_ < sql_.size()) {
            unsigned char c = at(pos_);
            // With backslash escapes on, the byte after the backslash is skipped, so an escaped
            // quote does not close the text. Jumping past the end then reports the text as
            // unterminated.
            if (c == '\\') {
                backslash = true;
                pos_ += escapes_ ? 2 : 1;
                continue;
            }
            ++pos_;
            if (c != quote) continue;
            // A doubled quote stands for one quote character inside the text.
            if (at(pos_) == quote) {
                ++pos_;
                continue;
            }
            if (quote != '"') return TokenKind::text;
            if (backslash) return failure("a double-quoted token holding a backslash is not supported", start);
            return ansi_quotes_ ? TokenKind::identifier : TokenKind::text;
        }
        return failure("unterminated quoted text", start);
    }

    common::Result<TokenKind> scan_backtick() {
        std::size_t start = pos_++;
        while (pos_ < sql_.size()) {
            unsigned char c = at(pos_++);
            if (c != '`') continue;
            // A doubled backtick is a literal backtick inside the identifier, so the scan goes on.
            if (at(pos_) != '`') return TokenKind::identifier;
            ++pos_;
        }
        return failure("unterminated quoted identifier", start);
    }

    std::string_view sql_;
    bool escapes_;
    bool ansi_quotes_;
    std::size_t pos_ = 0;
};

}  // namespace

common::Result<std::vector<Token>> lex_mysql(std::string_view sql, MysqlModes modes) {
    std::vector<Token> tokens;
    auto lexed = Lexer(sql, modes).each([&](const Token& token) { tokens.push_back(token); });
    if (!lexed) return common::fail(lexed.error());
    return tokens;
}

// For "a;;b" the first semicolon counts one statement and the second counts nothing, because no
// token stands before it. The trailing "b" leaves `open` set, which gives 2.
std::optional<std::size_t> count_mysql(std::string_view sql, MysqlModes modes) {
    std::size_t count = 0;
    bool open = false;  // a token of the current statement has been seen
    auto lexed = Lexer(sql, modes).each([&](const Token& token) {
        bool ends = is_punct(token, ';');
        count += open && ends;
        open = !ends;
    });
    if (!lexed) return std::nullopt;
    return count + open;
}

// Only `text` is upper-cased, and only for ASCII letters, so `word` must already be upper case for
// a match.
bool same_word(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

bool is_word(const Token& token, std::string_view word) {
    return token.kind == TokenKind::word && same_word(token.text, word);
}

bool is_punct(const Token& token, char c) {
    return token.kind == TokenKind::punct && token.text.size() == 1 && token.text[0] == c;
}

}  // namespace remote
