#pragma once
// The interface's files as the build step packed them: one brotli stream per file.
#include <cstdint>
#include <span>
#include <string_view>

namespace app {

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-1a2b.js", ...
    std::uint64_t size;     // bytes once decompressed
    std::string_view brotli;
};

// Sorted by path.
std::span<const EmbeddedFile> embedded_files();

}  // namespace app
