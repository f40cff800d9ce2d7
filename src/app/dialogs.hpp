#pragma once
// The file dialogs of the commands, and turning a dialog's answer into a path.
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace app {

// `create` wins over `kind`; an unknown or absent kind asks for any openable file.
platform::DialogSpec open_source_dialog(bool create, std::optional<std::string_view> kind);
platform::DialogSpec save_query_dialog();
platform::DialogSpec save_csv_dialog();
// `format` is "csv" or "json", checked by the caller.
platform::DialogSpec export_dialog(std::string_view format);
// "ca", "hosts" or "key"; anything else: "Choose an SSH key or TLS CA certificate."
common::Result<platform::DialogSpec> connection_file_dialog(std::string_view kind);

// A chosen path is used as it is unless it holds a NUL byte; a file URL becomes a path when
// its host is empty or "localhost" and its decoded path holds no NUL. Any other URL:
// "URL is not a valid path".
common::Result<std::filesystem::path> picked(const platform::DialogAnswer& answer);

}  // namespace app
