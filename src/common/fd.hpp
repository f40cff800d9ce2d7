#pragma once
// File descriptor helpers.
#include <string_view>

#include "common/result.hpp"

namespace common {

// Writes every byte, resuming after interruptions and short writes; fails with the OS error text.
Status write_all(int fd, std::string_view bytes);

}  // namespace common
