#pragma once
// Window-state persistence: size, position, maximized, visible, decorations and full screen
// of each window, kept in ".window-state.json" in the application directory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace platform::gtk {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct WindowState {
    int width = 0;
    int height = 0;
    std::optional<int> x;  // absent where the display server does not report positions
    std::optional<int> y;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

// What of a saved state is applied to a new window.
struct Restore {
    std::optional<std::pair<int, int>> size;
    std::optional<std::pair<int, int>> position;
    bool maximized = false;
    bool fullscreen = false;
};

// A missing, unreadable, oversized, malformed or too deeply nested file, or one without `label`,
// restores nothing; saving over such a file starts it afresh.
std::optional<WindowState> load_window_state(const std::filesystem::path& file, std::string_view label);
// Keeps the entries of other windows; written by the safe file write (synced, then renamed).
common::Status save_window_state(const std::filesystem::path& file, std::string_view label, const WindowState& state);

// A window is always shown and decorated: a saved invisible or undecorated state is not applied.
// A size below the minimum and a position that shows no part of the window on any monitor are
// dropped; positions only apply where the display server lets applications place windows.
Restore decide_restore(const WindowState& saved, int min_width, int min_height, const std::vector<Rect>& monitors,
                       bool can_position);

}  // namespace platform::gtk
