#pragma once
// What the AI-app bridge needs of the program that hosts it: events to a window's page, which
// windows are open and what they are called, and where the program is installed. The
// application hands the bridge its shell through this, so the bridge depends on no desktop code.
// Every method may be called from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace mcp {

class Host {
public:
    virtual ~Host() = default;

    // Sends `event` with `payload` (JSON text) to the page of the window labelled `window`. While
    // that page is loading, the event waits and reaches it once the page listens. Answers the
    // error text when no window can receive it.
    [[nodiscard]] virtual std::optional<std::string> emit(std::string_view window, std::string_view event,
                                            std::string_view payload) = 0;
    virtual bool window_exists(std::string_view label) = 0;
    virtual std::optional<std::string> window_title(std::string_view label) = 0;
    virtual common::Result<std::filesystem::path> executable_path() = 0;
};

}  // namespace mcp
