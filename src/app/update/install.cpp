/*
 * Replaces an executable with the file of the same name from a gzip tar archive. install_archive
 * makes two passes, and each opens the archive afresh. check_entries reads every header and
 * refuses on an unsafe entry, a missing or repeated executable, or an announced size too large.
 * extract then streams the matching entry into a new file in the staging folder, counting bytes
 * against the cap and syncing it to disk. The staged file is made executable and renamed over the
 * target, so nothing is written unless the first pass accepts the whole archive.
 */
#include "app/update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "common/os_error.hpp"
#include "common/paths.hpp"

namespace app::update {
namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
// Read block size for libarchive and the size of extract's copy buffer.
constexpr std::size_t kBlock = 64 * 1024;

ReadArchive open_archive(const std::filesystem::path& file) {
    ReadArchive reader(archive_read_new(), archive_read_free);
    if (!reader) return reader;
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // On an open failure the reader is freed here, so callers only have to test for null.
    if (archive_read_open_filename(reader.get(), file.c_str(), kBlock) != ARCHIVE_OK) reader.reset();
    return reader;
}

std::string archive_error(archive* a) {
    const char* text = a ? archive_error_string(a) : nullptr;
    // Used when there is no reader or libarchive keeps no message.
    return text ? text : "unreadable archive";
}

common::Status too_large(const std::filesystem::path& name, std::uint64_t max_executable) {
    return common::fail("The update archive's " + common::file_name(name) + " is larger than " +
                        std::to_string(max_executable) + " bytes.");
}

common::Status unreadable(archive* a) { return common::fail("The update archive cannot be read: " + archive_error(a)); }

// Walks the slash-separated components: "a/../b" is refused, while "./x", "a//b" and "a/" pass
// because empty and "." components are allowed.
bool safe_name(std::string_view name) {
    if (name.empty() || name.starts_with('/')) return false;
    while (!name.empty()) {
        auto slash = name.find('/');
        if (name.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

// The entry that is the new executable: a plain file at the top of the archive ("./" allowed).
bool is_executable(archive_entry* entry, const std::filesystem::path& name) {
    // name is a bare file name, so a nested "bin/name" never matches; only one at the top does.
    return archive_entry_filetype(entry) == AE_IFREG &&
           std::filesystem::path(archive_entry_pathname(entry)).lexically_normal() == name;
}

// Reads every header first, so an archive refused for any entry writes nothing.
common::Status check_entries(const std::filesystem::path& file, const std::filesystem::path& name,
                             std::uint64_t max_executable) {
    auto reader = open_archive(file);
    if (!reader) return common::fail("The update archive cannot be read.");
    const std::string shown = common::file_name(name);
    archive_entry* entry = nullptr;
    int status;
    int found = 0;
    // Every entry is checked, not only the executable, because any unsafe one refuses the whole
    // archive.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* path = archive_entry_pathname(entry);
        auto type = archive_entry_filetype(entry);
        // Hard links are refused even when typed as plain files, and symbolic links, devices and
        // other types fall to the type test.
        if (!path || !safe_name(path) || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return common::fail("The update archive holds an entry that cannot be installed safely: " +
                                std::string(path ? path : "(no name)"));
        if (!is_executable(entry, name)) continue;
        if (++found > 1) return common::fail("The update archive holds " + shown + " more than once.");
        // The header size is trusted only when set; extract counts the real bytes either way.
        if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > max_executable)
            return too_large(name, max_executable);
    }
    // Anything but end-of-archive here means a damaged or truncated stream.
    if (status != ARCHIVE_EOF) return unreadable(reader.get());
    if (found == 0) return common::fail("The update archive does not contain " + shown + ".");
    return {};
}

// Writes the executable's entry to `target`, never more than `max_executable` bytes.
common::Status extract(const std::filesystem::path& file, const std::filesystem::path& name,
                       const std::filesystem::path& target, std::uint64_t max_executable) {
    // A second reader is opened because libarchive reads forward only and the first pass consumed
    // the stream.
    auto reader = open_archive(file);
    if (!reader) return common::fail("The update archive cannot be read.");
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK)
        if (is_executable(entry, name)) break;
    // Any failure to reach the entry is reported as unreadable.
    if (status != ARCHIVE_OK) return unreadable(reader.get());

    // O_EXCL fails on any existing name, symbolic links included, so nothing already there is
    // overwritten; mode 0700 keeps the half-written file private.
    common::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (!out) return common::fail("The update could not be unpacked: " + common::last_os_error());
    std::vector<char> buffer(kBlock);
    std::uint64_t written = 0;
    for (;;) {
        la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (n < 0) return unreadable(reader.get());
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // Counted before writing, so no more than max_executable bytes reach the disk: with a cap
        // of 100 and 64-byte chunks, the second chunk makes 128 and is refused unwritten.
        if (written > max_executable) return too_large(name, max_executable);
        if (auto done = common::write_all(out.get(), {buffer.data(), static_cast<std::size_t>(n)}); !done)
            return common::fail("The update could not be unpacked: " + done.error());
    }
    // The content must be on disk before the rename makes it the executable.
    if (::fsync(out.get()) != 0) return common::fail("The update could not be unpacked: " + common::last_os_error());
    return {};
}

}  // namespace

common::Status install_archive(const std::filesystem::path& archive, const std::filesystem::path& executable,
                               const std::filesystem::path& staging, std::uint64_t max_executable) {
    const auto name = executable.filename();
    // Nothing is unpacked unless every entry passed.
    if (auto checked = check_entries(archive, name, max_executable); !checked) return checked;
    const auto fresh = staging / name;
    if (auto unpacked = extract(archive, name, fresh, max_executable); !unpacked) return unpacked;
    // chmod comes after the content is complete, and the rename is skipped if it fails; rename
    // replaces the executable in one step only within one file system.
    if (::chmod(fresh.c_str(), 0755) != 0 || std::rename(fresh.c_str(), executable.c_str()) != 0)
        return common::fail("The update cannot be installed: " + common::last_os_error());
    return {};
}

}  // namespace app::update
