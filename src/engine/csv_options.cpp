/*
 * Turns the reading options of a CSV source into a delimiter byte and an open reader, reads those
 * options from JSON, and describes a file from stat's metadata. reader resolves the delimiter
 * through byte before opening, so an unsupported delimiter fails before the file is touched.
 * file_state builds the fingerprint from the size and modification time, and adds the inode and
 * change time. fingerprint keeps only that string.
 */
#include "engine/csv_options.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>

#include "common/json_record.hpp"
#include "common/os_error.hpp"

namespace engine {

using common::fail;
using common::Result;

// Only these four single bytes pass. "auto" with "data.TSV" gives a comma, because ".TSV" is not
// ".tsv". Any other text, the empty string included, fails.
Result<char> CsvOptions::byte(const std::filesystem::path& path) const {
    if (delimiter.size() == 1) {
        const char c = delimiter[0];
        if (c == ',' || c == '\t' || c == ';' || c == '|') return c;
    }
    if (delimiter == "auto") return path.extension() == ".tsv" ? '\t' : ',';
    return fail(kUnsupportedDelimiter);
}

Result<common::CsvReader> CsvOptions::reader(const std::filesystem::path& path) const {
    auto delimiter_byte = byte(path);
    if (!delimiter_byte) return fail(delimiter_byte.error());
    return common::CsvReader::open(path, *delimiter_byte, header);
}

Result<CsvOptions> read_csv_options(const nlohmann::json& value) {
    // The key order gives the indices 0 and 1 read below, for both the object and the array form.
    static constexpr std::array<std::string_view, 2> kKeys{"delimiter", "header"};
    common::JsonRecord record(value, kKeys, "struct CsvOptions");
    if (auto shape = record.shape(); !shape) return fail(shape.error());
    auto delimiter = record.text(0);
    if (!delimiter) return fail(delimiter.error());
    auto header = record.boolean(1);
    if (!header) return fail(header.error());
    return CsvOptions{std::move(*delimiter), *header};
}

namespace {

// Seconds times 10^9 plus the nanoseconds: 3 s and 7 ns give 3000000007.
std::uint64_t nanoseconds(const timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(time.tv_nsec);
}

}  // namespace

// From stat's own nanosecond times: the filesystem library's clock has another epoch.
Result<CsvFileState> file_state(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(common::last_os_error());
    // A negative second count would wrap in the unsigned conversion of nanoseconds.
    if (st.st_mtim.tv_sec < 0) return fail("the file's modification time is before the Unix epoch");
    // A 12-byte file modified at 3 s 7 ns gets "12:3000000007".
    return CsvFileState{std::to_string(st.st_size) + ":" + std::to_string(nanoseconds(st.st_mtim)),
                        static_cast<std::uint64_t>(st.st_ino), nanoseconds(st.st_ctim)};
}

Result<std::string> fingerprint(const std::filesystem::path& path) {
    auto state = file_state(path);
    if (!state) return fail(state.error());
    return std::move(state->fingerprint);
}

}  // namespace engine
