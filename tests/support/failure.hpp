#pragma once
// The failure text of a result, "" when it succeeded: lets a test compare messages in one line.
#include <string>

namespace testing_support {

template <class Result>
std::string failure(const Result& result) {
    return result ? std::string() : result.error();
}

}  // namespace testing_support
