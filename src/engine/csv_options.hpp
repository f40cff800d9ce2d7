#pragma once
// The reading options of a CSV source and the file fingerprint that import and edited-copy
// saving compare against the one their preview returned.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/csv_reader.hpp"
#include "common/result.hpp"

namespace engine {

inline constexpr const char* kUnsupportedDelimiter = "Choose a supported CSV delimiter.";

struct CsvOptions {
    std::string delimiter;  // "auto", ",", ";", "|" or a tab
    bool header = false;

    // "auto" is a tab for a path ending exactly in ".tsv" (case-sensitive) and a comma otherwise.
    common::Result<char> byte(const std::filesystem::path& path) const;
    // The file opened read-only with the resolved delimiter and the header flag.
    common::Result<common::CsvReader> reader(const std::filesystem::path& path) const;
};

// Accepts {"delimiter","header"} (other keys ignored) or [delimiter, header].
common::Result<CsvOptions> read_csv_options(const nlohmann::json& value);

// What a file's metadata tells of its content, links followed. The fingerprint is what a page
// hands back and what import and saving compare; its modification time can be set back, so
// what was learnt about the file is also tied to the inode and the change time, which cannot.
struct CsvFileState {
    std::string fingerprint;  // "{size in bytes}:{modification time in ns since the epoch}"
    std::uint64_t inode = 0;
    std::uint64_t changed_ns = 0;
    bool operator==(const CsvFileState&) const = default;
};
common::Result<CsvFileState> file_state(const std::filesystem::path& path);

// file_state's fingerprint alone.
common::Result<std::string> fingerprint(const std::filesystem::path& path);

}  // namespace engine
