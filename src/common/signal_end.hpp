#pragma once
// Ending the process the way a signal ends it, once our own clean-up has run, so that whoever
// waits for it (a shell, a service manager) sees the signal and not an ordinary exit.

namespace common {

[[noreturn]] void end_by_signal(int signal);

}  // namespace common
