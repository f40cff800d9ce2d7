/*
 * Joins the sentence and the error into one line, writes it to standard error in a single call,
 * then flushes.
 */
#include "common/report.hpp"

#include <cstdio>
#include <string>

namespace common {

void report(std::string_view sentence, std::string_view error) {
    std::string line(sentence);
    line += ": ";
    line += error;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace common
