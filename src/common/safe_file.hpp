#pragma once
// The safe file write: content goes to a new temporary file next to the destination, is
// flushed and synced, and then takes the destination's place by one rename. Until `commit`
// succeeds the destination is untouched, and a SafeFile that is dropped uncommitted removes its
// temporary file, so every failure path cleans up by itself.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

class SafeFile {
public:
    // The destination with its extension replaced by `marker` (report.csv -> report.<marker>),
    // created as `create_named` says with mode 0666 less the umask.
    static Result<SafeFile> create_marked(const std::filesystem::path& destination, std::string_view marker);
    // The temporary file `temp` beside the destination, created new and exclusively with `mode`
    // less the umask, and locked (flock) until it is renamed or removed. An existing plain file
    // of that name that no writer holds is a leftover of a writer that died and is removed; one
    // a live writer holds fails the creation with "Another save to this file is running.";
    // anything else there (a link, a folder) fails it with the OS error and is left as it was.
    static Result<SafeFile> create_named(const std::filesystem::path& destination, std::filesystem::path temp,
                                         mode_t mode);
    // ".tmp" followed by 6 ASCII letters and digits in the destination's folder, created as
    // `create_named` says with mode 0600. The six characters are drawn from a digest of the
    // destination's name, so each destination has its own hidden temporary file and a leftover
    // of a killed writer goes at the next write to the same destination.
    static Result<SafeFile> create_hidden(const std::filesystem::path& destination);

    SafeFile(SafeFile&& other) noexcept;
    SafeFile& operator=(SafeFile&&) = delete;
    SafeFile(const SafeFile&) = delete;
    ~SafeFile();

    // Appends through an 8,192-byte buffer.
    Status write(std::string_view bytes);
    // Flushes the buffer and syncs the file's data to stable storage.
    Status sync();
    // Syncs (when not yet done) and renames the temporary file onto the destination.
    Status commit();

    const std::filesystem::path& temp_path() const { return temp_; }

private:
    SafeFile(int fd, std::filesystem::path temp, std::filesystem::path destination);
    Status flush();
    Status put(std::string_view bytes);

    int fd_;
    std::filesystem::path temp_;
    std::filesystem::path destination_;
    std::string buffer_;
    std::uint64_t written_ = 0;       // bytes written to the file so far
    std::uint64_t written_back_ = 0;  // of those, bytes whose write-back has been started
    bool synced_ = false;
    bool committed_ = false;
};

}  // namespace common
