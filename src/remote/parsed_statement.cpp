#include "remote/parsed_statement.hpp"

#include "engine/cell.hpp"

namespace remote {

std::string unprintable_statement(std::size_t number) {
    return "statement " + engine::format_integer(static_cast<std::int64_t>(number)) +
           " cannot be printed back without changing it";
}

}  // namespace remote
