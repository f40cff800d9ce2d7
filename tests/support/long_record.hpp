#pragma once
// CSV files with one enormous field. The field is a hole in the file (zero bytes, valid UTF-8
// text), so even a gigabyte costs no disk and is written at once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace testing_support {

inline constexpr std::uint64_t kGigabyte = 1ull << 30;

// `head`, then `hole_bytes` zero bytes, then `tail`.
inline void write_with_hole(const std::filesystem::path& path, std::string_view head, std::uint64_t hole_bytes,
                            std::string_view tail) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto put = [&](std::string_view bytes, std::uint64_t at) {
        return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
    };
    const bool written = fd >= 0 && put(head, 0) && put(tail, head.size() + hole_bytes);
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path.string());
}

// The second data record of "a,b" holds a field of `field_bytes`.
inline void write_long_record_csv(const std::filesystem::path& path, std::uint64_t field_bytes = kGigabyte) {
    write_with_hole(path, "a,b\n1,2\n3,", field_bytes, "\n4,5\n");
}

}  // namespace testing_support
