#pragma once
// The label of the application's one window. The shell gives it, and the AI-app bridge sends
// there whatever the AI app did not address to a window of its own, so both read it here.
#include <string_view>

namespace common {

inline constexpr std::string_view kMainWindow = "main";

}  // namespace common
