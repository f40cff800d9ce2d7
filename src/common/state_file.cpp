/*
 * Reads and writes the application's state files on top of whole-file reading and SafeFile. A file
 * whose metadata cannot be read reads as nothing, while a read failure or an oversized file
 * becomes a message.
 */
#include "common/state_file.hpp"

#include <sys/stat.h>

#include "common/file_read.hpp"
#include "common/safe_file.hpp"
#include "common/utf8.hpp"

namespace common {

Result<std::optional<std::string>> read_state_file(const std::filesystem::path& file, std::size_t limit) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    // Asking for one byte over the limit tells an oversized file apart from one of exactly the
    // limit.
    auto bytes = read_whole_file(file, limit + 1);
    if (!bytes) return fail(bytes.error());
    // limit >> 20 turns bytes into MiB: 4,194,304 gives 4.
    if (bytes->size() > limit) return fail("The file is larger than " + std::to_string(limit >> 20) + " MiB");
    return std::move(*bytes);
}

std::string state_file_refusal(std::string_view refusal, const std::filesystem::path& file) {
    while (refusal.ends_with('.')) refusal.remove_suffix(1);
    return std::string(refusal) + ". Move " + lossy_utf8(file.native()) + " aside to start without it.";
}

Status write_state_file(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
    std::filesystem::path temp_name = file;
    temp_name += ".tmp";
    auto temp = SafeFile::create_named(file, std::move(temp_name), mode);
    if (!temp) return fail(temp.error());
    if (auto written = temp->write(bytes); !written) return written;
    return temp->commit();
}

}  // namespace common
