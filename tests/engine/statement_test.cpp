/*
 * Tests engine::prepare_next, which compiles the next statement from a string_view and moves it
 * past the consumed text, and engine::identifier quoting. split drives prepare_next until it
 * answers an empty statement, an error or a hundred rounds.
 */
#include "engine/statement.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every statement's own text, in order, or the compile error.
std::vector<std::string> split(std::string_view sql) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    std::vector<std::string> texts;
    std::string_view rest = sql;
    for (int guard = 0; guard < 100; ++guard) {
        auto statement = engine::prepare_next(db, rest);
        if (!statement) {
            texts.push_back("error: " + statement.error());
            break;
        }
        // An empty statement means the text holds no more statements.
        if (!*statement) break;
        // sqlite3_sql keeps each statement's leading spaces and trailing semicolon.
        texts.emplace_back(sqlite3_sql(statement->get()));
    }
    sqlite3_close(db);
    return texts;
}

TEST(PrepareNext, TakesStatementsOneAtATimeKeepingTheirOwnText) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split(""), V{});
    EXPECT_EQ(split("  -- only a comment\n"), V{});
    EXPECT_EQ(split(";;  ;"), V{});
    EXPECT_EQ(split("  SELECT 1  ;  SELECT 2; -- tail"), (V{"  SELECT 1  ;", "  SELECT 2;"}));
    // The empty statement before SELECT is folded into that statement's text.
    EXPECT_EQ(split("/* c */ ; SELECT 1"), V{"/* c */ ; SELECT 1"});
    EXPECT_EQ(split("SELECT 1; SELEC 2"), (V{"SELECT 1;", "error: near \"SELEC\": syntax error"}));
    // A NUL byte ends the text: what follows is never compiled, and nothing loops.
    EXPECT_EQ(split(std::string_view("SELECT 1;\0SELECT 2", 18)), V{"SELECT 1;"});
    EXPECT_EQ(split(std::string_view("\0SELECT 2", 9)), V{});
}

TEST(QuoteIdentifier, WrapsAndDoublesQuotes) {
    EXPECT_EQ(engine::identifier("plain"), "\"plain\"");
    EXPECT_EQ(engine::identifier(""), "\"\"");
    // Each embedded quote is doubled: two quotes inside become four.
    EXPECT_EQ(engine::identifier("a\"b\"\""), "\"a\"\"b\"\"\"\"\"");
}

}  // namespace
