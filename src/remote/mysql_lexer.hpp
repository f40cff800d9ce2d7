#pragma once
// The MySQL dialect's lexer. It finds what the server's lexer would treat as one unit (quoted
// texts and identifiers, comments, words, single punctuation bytes) so that the text can be split
// at semicolons, classified by its words and printed back without its comments.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/parsed_statement.hpp"

namespace remote {

enum class TokenKind {
    word,        // a run of letters, digits, '_', '$' and non-ASCII bytes (keywords, names, numbers)
    text,        // a single-quoted text, or a double-quoted one without ANSI_QUOTES; quotes included
    identifier,  // a backtick-quoted identifier, or a double-quoted one under ANSI_QUOTES; quotes included
    punct,       // any other single byte
};


struct Token {
    TokenKind kind;
    std::string_view text;  // the token's bytes in the source text
    bool spaced = false;    // white space or a comment stood before it
};

// The tokens of `sql` in the server's `modes`. Executable comments, a NUL byte, an unterminated
// text, identifier or comment, and a double-quoted token holding a backslash (where it ends
// turns on ANSI_QUOTES, so it is refused rather than left to the mode read at the session's
// start) fail.
common::Result<std::vector<Token>> lex_mysql(std::string_view sql, MysqlModes modes);
// The number of statements `parse_mysql` would return (split at semicolons, empty ones
// skipped), found without keeping the tokens; nothing when the lexer fails (the parse then says
// why).
std::optional<std::size_t> count_mysql(std::string_view sql, MysqlModes modes);

// Whether `text` is `word` (written in upper case) in any ASCII letter case, as the server
// compares keywords and function names.
bool same_word(std::string_view text, std::string_view word);
// Whether the token is the keyword `word` (written in upper case) in any letter case.
bool is_word(const Token& token, std::string_view word);
bool is_punct(const Token& token, char c);

}  // namespace remote
