#pragma once
// The MySQL dialect of the remote SQL parser: a hand-written splitter, classifier and printer
// over the MySQL lexer (no C or C++ parser for MySQL's grammar is packaged for this platform).
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "remote/parsed_statement.hpp"

namespace remote {

// Every statement of `sql`, split at semicolons, in order; none for a text of comments and
// semicolons. The printed text is the statement with each comment and run of white space as one
// space. `modes` are the server's for this batch.
common::Result<std::vector<ParsedStatement>> parse_mysql(std::string_view sql, MysqlModes modes);

}  // namespace remote
