#include "remote/mysql_parser.hpp"

#include <initializer_list>
#include <span>
#include <string>

#include "remote/mysql_lexer.hpp"
#include "remote/outside_calls.hpp"

namespace remote {
namespace {

using Tokens = std::span<const Token>;

// A read position over one statement's tokens.
class Cursor {
public:
    explicit Cursor(Tokens tokens, std::size_t pos = 0) : tokens_(tokens), pos_(pos) {}

    bool done() const { return pos_ >= tokens_.size(); }
    std::size_t pos() const { return pos_; }
    Tokens rest() const { return tokens_.subspan(std::min(pos_, tokens_.size())); }

    bool peek(std::string_view word) const { return !done() && is_word(tokens_[pos_], word); }
    bool peek_any(std::initializer_list<std::string_view> words) const {
        for (auto word : words) {
            if (peek(word)) return true;
        }
        return false;
    }
    bool peek_punct(char c) const { return !done() && is_punct(tokens_[pos_], c); }

    bool take(std::string_view word) {
        if (!peek(word)) return false;
        ++pos_;
        return true;
    }
    // At most one of `words`.
    bool take_any(std::initializer_list<std::string_view> words) {
        for (auto word : words) {
            if (take(word)) return true;
        }
        return false;
    }
    bool take_all(std::initializer_list<std::string_view> words) {
        std::size_t start = pos_;
        for (auto word : words) {
            if (!take(word)) {
                pos_ = start;
                return false;
            }
        }
        return true;
    }
    bool take_punct(char c) {
        if (!peek_punct(c)) return false;
        ++pos_;
        return true;
    }
    // A name: a word, a quoted identifier or (for user names) a quoted text.
    bool take_name() {
        if (done() || tokens_[pos_].kind == TokenKind::punct) return false;
        ++pos_;
        return true;
    }
    // A parenthesised group with everything nested in it.
    bool take_group() {
        if (!take_punct('(')) return false;
        for (std::size_t depth = 1; !done(); ++pos_) {
            if (is_punct(tokens_[pos_], '(')) ++depth;
            if (is_punct(tokens_[pos_], ')') && --depth == 0) {
                ++pos_;
                return true;
            }
        }
        return false;
    }

private:
    Tokens tokens_;
    std::size_t pos_;
};

// Conservative on purpose: any INTO, row lock or TABLE form anywhere in the statement makes the
// query a possible write, whether it stands in the outer query, a subquery or a CTE.
bool query_readonly(Tokens tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (is_word(token, "INTO") || is_word(token, "TABLE")) return false;
        bool next_update =
            i + 1 < tokens.size() && (is_word(tokens[i + 1], "UPDATE") || is_word(tokens[i + 1], "SHARE"));
        if (is_word(token, "FOR") && next_update) return false;
        if (is_word(token, "LOCK") && i + 1 < tokens.size() && is_word(tokens[i + 1], "IN")) return false;
    }
    return true;
}

bool starts_query(const Cursor& at) { return at.peek_punct('(') || at.peek_any({"SELECT", "VALUES", "TABLE"}); }

// After WITH: [RECURSIVE] name [(columns)] AS (query) [, ...]; false when the list is malformed.
bool skip_ctes(Cursor& at) {
    at.take("RECURSIVE");
    do {
        if (!at.take_name()) return false;
        if (at.peek_punct('(') && !at.take_group()) return false;
        if (!at.take("AS") || !at.take_group()) return false;
    } while (at.take_punct(','));
    return true;
}

ParsedStatement classify(Tokens tokens);

// CREATE [OR REPLACE] followed by a table, view or index; any other object is unsupported.
StatementKind classify_create(Cursor at) {
    at.take_all({"OR", "REPLACE"});
    if (at.take("TEMPORARY")) return at.peek("TABLE") ? StatementKind::create_table : StatementKind::other;
    if (at.peek("TABLE")) return StatementKind::create_table;
    at.take_any({"ONLINE", "OFFLINE"});
    at.take_any({"UNIQUE", "FULLTEXT", "SPATIAL"});
    if (at.peek("INDEX")) return StatementKind::create_index;
    // View clauses, each at most once and in the grammar's order; the definer is only one of the
    // few plain user forms, so that no other object hides behind a skipped token.
    if (at.take("ALGORITHM") && !(at.take_punct('=') && at.take_name())) return StatementKind::other;
    if (at.take("DEFINER")) {
        if (!at.take_punct('=')) return StatementKind::other;
        if (at.take("CURRENT_USER")) {
            if (at.take_punct('(') && !at.take_punct(')')) return StatementKind::other;
        } else {
            if (!at.take_name()) return StatementKind::other;
            if (at.take_punct('@') && !at.take_name()) return StatementKind::other;
        }
    }
    if (at.take_all({"SQL", "SECURITY"}) && !at.take_name()) return StatementKind::other;
    return at.peek("VIEW") ? StatementKind::create_view : StatementKind::other;
}

DropObject classify_drop(Cursor at) {
    at.take("TEMPORARY");
    if (at.peek("TABLE")) return DropObject::table;
    if (at.peek("VIEW")) return DropObject::view;
    at.take_any({"ONLINE", "OFFLINE"});
    if (at.peek("INDEX")) return DropObject::index;
    return DropObject::other;
}

// The clauses after COMMIT or ROLLBACK: [WORK] [AND [NO] CHAIN] [[NO] RELEASE]. Chaining and
// releasing the connection both change the session behind the program's back.
void classify_ending(Cursor at, ParsedStatement& out) {
    at.take("WORK");
    if (out.kind == StatementKind::rollback && at.take("TO")) {
        out.to_savepoint = true;
        return;
    }
    if (at.take("AND")) {
        bool no = at.take("NO");
        if (!at.take("CHAIN")) {
            out.kind = StatementKind::other;
            return;
        }
        out.chain = out.chain || !no;
    }
    if (!at.take_all({"NO", "RELEASE"}) && at.take("RELEASE")) out.chain = true;
    if (!at.done()) out.kind = StatementKind::other;
}

// After EXPLAIN. Nested EXPLAINs are peeled in this loop, so that no text can make the
// classifier recurse without bound.
ParsedStatement classify_explain(Cursor at) {
    ParsedStatement out;
    while (true) {
        if (at.take_any({"EXTENDED", "PARTITIONS", "ANALYZE", "EXPLAIN"})) continue;
        if (at.take("FORMAT")) {
            if (!at.take_punct('=') || !at.take_name()) return out;
            continue;
        }
        break;
    }
    ParsedStatement explained = classify(at.rest());
    switch (explained.peeled) {
        case StatementKind::query:
        case StatementKind::insert:
        case StatementKind::update:
        case StatementKind::remove:
            out.kind = StatementKind::explain;
            out.peeled = explained.peeled;
            out.readonly = explained.readonly;
            return out;
        default:
            // EXPLAIN of a table, of a connection or of nothing explainable.
            return out;
    }
}

ParsedStatement classify(Tokens tokens) {
    ParsedStatement out;
    Cursor at(tokens);
    auto kind = [&](StatementKind k) {
        out.kind = k;
        out.peeled = k;
        return out;
    };
    if (starts_query(at)) {
        Cursor inner = at;
        while (inner.take_punct('(')) continue;
        if (!inner.peek_any({"SELECT", "VALUES", "TABLE", "WITH"})) return out;
        out.readonly = query_readonly(tokens);
        return kind(StatementKind::query);
    }
    if (at.take("WITH")) {
        if (!skip_ctes(at)) return out;
        if (starts_query(at)) {
            out.readonly = query_readonly(tokens);
            return kind(StatementKind::query);
        }
        if (at.peek("UPDATE")) return kind(StatementKind::update);
        if (at.peek("DELETE")) return kind(StatementKind::remove);
        if (at.peek_any({"INSERT", "REPLACE"})) return kind(StatementKind::insert);
        return out;
    }
    if (at.peek_any({"INSERT", "REPLACE"})) return kind(StatementKind::insert);
    if (at.peek("UPDATE")) return kind(StatementKind::update);
    if (at.peek("DELETE")) return kind(StatementKind::remove);
    if (at.peek("TRUNCATE")) return kind(StatementKind::truncate);
    if (at.take("CREATE")) return kind(classify_create(at));
    if (at.take("ALTER")) {
        at.take("ONLINE");
        at.take("IGNORE");
        return at.peek("TABLE") ? kind(StatementKind::alter_table) : out;
    }
    if (at.take("DROP")) {
        out.dropped = classify_drop(at);
        return kind(StatementKind::drop);
    }
    if (at.take("EXPLAIN")) return classify_explain(at);
    if (at.take("BEGIN")) {
        at.take("WORK");
        // BEGIN NOT ATOMIC opens a compound statement block, never a transaction.
        out.transaction_modes = !at.done();
        return kind(StatementKind::begin);
    }
    if (at.take_all({"START", "TRANSACTION"})) {
        out.transaction_modes = !at.done();
        return kind(StatementKind::begin);
    }
    if (at.take("COMMIT")) {
        out.kind = StatementKind::commit;
        classify_ending(at, out);
        out.peeled = out.kind;
        return out;
    }
    if (at.take("ROLLBACK")) {
        out.kind = StatementKind::rollback;
        classify_ending(at, out);
        out.peeled = out.kind;
        return out;
    }
    return out;
}

// A listed function the statement calls: its name as a word or a quoted identifier, then an
// opening bracket (the server allows white space and comments between the two). A double-quoted
// name counts whichever way the lexer took it: under ANSI_QUOTES it is an identifier, and a
// server whose mode the session misread would call it all the same.
std::string_view outside_call(Tokens tokens) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (!is_punct(tokens[i + 1], '(')) continue;
        std::string_view name = tokens[i].text;
        bool double_quoted = tokens[i].kind == TokenKind::text && name.front() == '"';
        if (tokens[i].kind == TokenKind::identifier || double_quoted) {
            name = name.substr(1, name.size() - 2);
        } else if (tokens[i].kind != TokenKind::word) {
            continue;
        }
        if (auto listed = outside_transaction_function(Dialect::mysql, name)) return *listed;
    }
    return {};
}

// Comments and white space become one space; two minus signs never touch, since "-- " would
// start a comment on the server.
std::string print(Tokens tokens) {
    std::string text;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        bool dashes = i > 0 && is_punct(tokens[i - 1], '-') && is_punct(tokens[i], '-');
        if (i > 0 && (tokens[i].spaced || dashes)) text += ' ';
        text += tokens[i].text;
    }
    return text;
}

bool same_tokens(Tokens a, Tokens b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].text != b[i].text) return false;
    }
    return true;
}

}  // namespace

common::Result<std::vector<ParsedStatement>> parse_mysql(std::string_view sql, MysqlModes modes) {
    auto tokens = lex_mysql(sql, modes);
    if (!tokens) return common::fail(tokens.error());
    std::vector<ParsedStatement> out;
    Tokens all(*tokens);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i < all.size() && !is_punct(all[i], ';')) continue;
        Tokens statement = all.subspan(start, i - start);
        start = i + 1;
        if (statement.empty()) continue;
        ParsedStatement parsed = classify(statement);
        parsed.outside_call = outside_call(statement);
        parsed.text = print(statement);
        // The printed text must read back as the same tokens, or it would mean something else.
        auto again = lex_mysql(parsed.text, modes);
        if (!again || !same_tokens(*again, statement)) {
            return common::fail(unprintable_statement(out.size() + 1));
        }
        out.push_back(std::move(parsed));
    }
    return out;
}

}  // namespace remote
