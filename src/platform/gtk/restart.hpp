#pragma once
// Starting the next release once this process has gone, after an installed update asked for a
// restart.
#include <filesystem>

namespace platform::gtk {

// Starts `executable` once this process has ended; failures are written to standard error, since
// nobody is left to answer.
void start_after_exit(const std::filesystem::path& executable);

}  // namespace platform::gtk
