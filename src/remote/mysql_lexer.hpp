#pragma once
// The MySQL dialect's lexer. It finds what the server's lexer would treat as one unit (quoted
// texts and identifiers, comments, words, single punctuation bytes) so that the text can be split
// at semicolons, classified by its words and printed back without its comments.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace remote {

enum class TokenKind {
    word,        // a run of letters, digits, '_', '$' and non-ASCII bytes (keywords, names, numbers)
    text,        // a single- or double-quoted text, quotes included
    identifier,  // a backtick-quoted identifier, backticks included
    punct,       // any other single byte
};

struct Token {
    TokenKind kind;
    std::string_view text;  // the token's bytes in the source text
    bool spaced = false;    // white space or a comment stood before it
};

// The tokens of `sql`. `no_backslash_escapes` follows the server mode of that name. Executable
// comments, a NUL byte, an unterminated text, identifier or comment, and a double-quoted token
// holding a backslash (its meaning depends on ANSI_QUOTES, which the client cannot see) fail.
common::Result<std::vector<Token>> lex_mysql(std::string_view sql, bool no_backslash_escapes);
// The number of statements `parse_mysql` would return (split at semicolons, empty ones
// skipped), found without keeping the tokens; nothing when the lexer fails (the parse then says
// why).
std::optional<std::size_t> count_mysql(std::string_view sql, bool no_backslash_escapes);

// Whether `text` is `word` (written in upper case) in any ASCII letter case, as the server
// compares keywords and function names.
bool same_word(std::string_view text, std::string_view word);
// Whether the token is the keyword `word` (written in upper case) in any letter case.
bool is_word(const Token& token, std::string_view word);
bool is_punct(const Token& token, char c);

}  // namespace remote
