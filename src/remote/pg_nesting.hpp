#pragma once
// libpg_query prints its trees recursively without a stack check, so a long enough chain
// ("1+1+1..." a few thousand terms) overflows the stack and ends the process. These two guards
// keep every tree it prints within a stack that is known to hold it.
#include <functional>
#include <string>

#include "common/result.hpp"

namespace remote {

// Refuses a text whose statements could nest deeper than the parser's stack holds. The bound is
// conservative: it counts every token of a comma-separated stretch as one level, plus one level
// per bracket and per set operation.
common::Status check_nesting(const std::string& sql);

// Runs `work` to completion on a thread whose stack holds the deepest tree `check_nesting` passes.
common::Status on_parser_stack(const std::function<common::Status()>& work);

}  // namespace remote
