#include "app/update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "common/os_error.hpp"
#include "common/paths.hpp"

namespace app::update {
namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;

ReadArchive open_archive(std::string_view bytes) {
    ReadArchive reader(archive_read_new(), archive_read_free);
    if (!reader) return reader;
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) reader.reset();
    return reader;
}

std::string archive_error(archive* a) {
    const char* text = a ? archive_error_string(a) : nullptr;
    return text ? text : "unreadable archive";
}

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

// Reads every header first, so an archive refused for any entry writes nothing.
common::Status check_entries(std::string_view bytes) {
    auto reader = open_archive(bytes);
    if (!reader) return common::fail("The update archive cannot be read.");
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        auto type = archive_entry_filetype(entry);
        if (!name || !safe_name(name) || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return common::fail("The update archive holds an entry that cannot be installed safely: " +
                                std::string(name ? name : "(no name)"));
    }
    if (status != ARCHIVE_EOF) return common::fail("The update archive cannot be read: " + archive_error(reader.get()));
    return {};
}

common::Status extract(std::string_view bytes, const std::filesystem::path& into) {
    auto reader = open_archive(bytes);
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
    if (!reader || !writer) return common::fail("The update archive cannot be read.");
    // Every name was checked to be relative before it was placed under `into`, so the absolute
    // names written here are ours; ".." and paths through links stay refused.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE);
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        archive_entry_set_pathname(entry, (into / archive_entry_pathname(entry)).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return common::fail("The update could not be unpacked: " + archive_error(writer.get()));
        const void* block;
        size_t size;
        la_int64_t offset;
        int data;
        while ((data = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return common::fail("The update could not be unpacked: " + archive_error(writer.get()));
        if (data != ARCHIVE_EOF) return common::fail("The update archive cannot be read: " + archive_error(reader.get()));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return common::fail("The update could not be unpacked: " + archive_error(writer.get()));
    }
    if (status != ARCHIVE_EOF) return common::fail("The update archive cannot be read: " + archive_error(reader.get()));
    return {};
}

// The private folder, removed with everything in it when the installation ends either way.
class Staging {
public:
    static common::Result<Staging> create(const std::filesystem::path& beside) {
        std::string pattern = (beside / ".update-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            int error = errno;
            if (error == EACCES || error == EPERM || error == EROFS)
                return common::fail("The update cannot be installed because " + beside.string() +
                                    " is not writable for you. Install the new release in a folder you can "
                                    "write to, or ask your administrator to update it.");
            return common::fail("The update cannot be installed: " + common::os_error_text(error));
        }
        return Staging(pattern);
    }
    Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ~Staging() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit Staging(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace

common::Status install_archive(std::string_view archive, const std::filesystem::path& executable) {
    if (auto checked = check_entries(archive); !checked) return checked;
    auto staging = Staging::create(executable.parent_path());
    if (!staging) return common::fail(staging.error());
    if (auto unpacked = extract(archive, staging->path()); !unpacked) return unpacked;

    const auto name = executable.filename();
    const auto fresh = staging->path() / name;
    struct stat info {};
    if (::lstat(fresh.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return common::fail("The update archive does not contain " + common::file_name(name) + ".");
    if (::chmod(fresh.c_str(), 0755) != 0 || std::rename(fresh.c_str(), executable.c_str()) != 0)
        return common::fail("The update cannot be installed: " + common::last_os_error());
    return {};
}

}  // namespace app::update
