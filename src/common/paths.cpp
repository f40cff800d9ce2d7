/*
 * Turns paths into text and resolves them, reporting filesystem errors as OS error text rather
 * than as exceptions.
 */
#include "common/paths.hpp"

#include "common/os_error.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"

namespace common {

std::string file_name(const std::filesystem::path& path) { return lossy_utf8(path.filename().native()); }

std::string extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    // "Data.CSV" gives csv and "a.tar.gz" gives gz, while ".csv" and "README" give nothing.
    if (dot == std::string::npos || dot == 0) return "";
    return ascii_lower(lossy_utf8(std::string_view(name).substr(dot + 1)));
}

Result<std::filesystem::path> canonical(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload is used, so a missing file becomes a failure text instead of an
    // exception.
    auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return fail(os_error_text(ec));
    return resolved;
}

Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    // Reading /proc/self/exe gives the executable's path as the kernel records it for this
    // process.
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).native();
    if (ec) return fail(os_error_text(ec));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return std::filesystem::path(path);
}

}  // namespace common
