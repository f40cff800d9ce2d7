#pragma once
// Operating-system error texts in the C locale: "<description> (os error N)".
#include <string>
#include <system_error>

namespace common {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);
// The text for the current errno.
std::string last_os_error();

}  // namespace common
