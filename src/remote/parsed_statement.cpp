/*
 * Builds the parse error, by statement number, for a statement the parser cannot print back
 * faithfully.
 */
#include "remote/parsed_statement.hpp"

#include "common/number_text.hpp"

namespace remote {

std::string unprintable_statement(std::size_t number) {
    return "statement " + common::format_integer(static_cast<std::int64_t>(number)) +
           " cannot be printed back without changing it";
}

}  // namespace remote
