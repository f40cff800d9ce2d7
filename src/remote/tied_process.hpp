#pragma once
// Starting a child that cannot outlive this process: the kernel kills it when we end, however
// we end (a crash or SIGKILL included), so no tunnel keeps forwarding for a program that is gone.
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/result.hpp"

namespace remote {

// Starts `program`, found on the search path, with `arguments` after its name; standard input
// and output on the null device, standard error on `err`, no other descriptor of ours, a process
// group of its own (a terminal's signals for this program do not reach it), default signal
// handling. The failure is the system's text for why it could not start.
common::Result<pid_t> spawn_tied(const std::string& program, const std::vector<std::string>& arguments, int err);

}  // namespace remote
