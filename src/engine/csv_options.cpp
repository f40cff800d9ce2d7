#include "engine/csv_options.hpp"

#include <sys/stat.h>

#include <cstdint>

#include "common/os_error.hpp"
#include "engine/json_record.hpp"

namespace engine {

using common::fail;
using common::Result;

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

void from_json(const nlohmann::json& json, CsvOptions& options) {
    JsonRecord record(json, {"delimiter", "header"});
    options.delimiter = record.text(0);
    options.header = record.boolean(1);
}

// From stat's own nanosecond time: the filesystem library's clock has another epoch.
Result<std::string> fingerprint(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(common::last_os_error());
    if (st.st_mtim.tv_sec < 0) return fail("the file's modification time is before the Unix epoch");
    const std::uint64_t nanoseconds =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return std::to_string(st.st_size) + ":" + std::to_string(nanoseconds);
}

}  // namespace engine
