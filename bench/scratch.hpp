#pragma once
// What the benchmarks share besides their measures: a scratch folder removed on every way
// out (the generated files are large), and giving up with a message.
#include <errno.h>  // program_invocation_short_name
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace bench {

inline std::filesystem::path scratch;
// What else a failing run must undo before the folder goes (servers it started).
inline std::function<void()> undo_on_failure;

[[noreturn]] inline void die(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    if (undo_on_failure) undo_on_failure();
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
    std::exit(1);
}

template <class T>
T need(common::Result<T> result, const char* what) {
    if (!result) die(std::string(what) + ": " + result.error());
    return std::move(*result);
}

inline void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) die("failed: " + command);
}

// A fresh folder under the temporary directory, held in `scratch`.
inline std::filesystem::path make_scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvsql-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) die("mkdtemp failed");
    scratch = std::filesystem::canonical(pattern);
    return scratch;
}

}  // namespace bench
