#pragma once
// `open_external`: only web and mail links leave the application, so a page link can never
// make the desktop run a file, a script URL or another handler.
#include <string_view>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace app {

inline constexpr const char* kLinkRefused = "Only web and mail links can be opened.";

// The scheme is compared case-insensitively, but the link is handed on exactly as given.
common::Status open_external(platform::Shell& shell, std::string_view url);

}  // namespace app
