#pragma once
// The PostgreSQL dialect of the remote SQL parser: PostgreSQL's own grammar (libpg_query) splits
// and classifies the text, and its deparser prints each statement back for sending.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/parsed_statement.hpp"

namespace remote {

// Every statement of `sql`, in order; none for a text of comments and semicolons. The failure is
// the parser's own error text. A statement the deparser cannot print back to the same tree is a
// failure too, so that what is sent always means what was checked.
common::Result<std::vector<ParsedStatement>> parse_postgres(std::string_view sql);

// The number of statements the scanner alone finds, at a small part of a parse's time and memory;
// nothing when the scanner fails (the parse then says why). Its split can differ from the
// grammar's only inside function bodies, which the statement policy refuses anyway.
std::optional<std::size_t> count_postgres(std::string_view sql);

}  // namespace remote
