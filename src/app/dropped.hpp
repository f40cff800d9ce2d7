#pragma once
// Files dropped on the window open as local sources, off the main thread, and the page hears
// the outcome as "sql://dropped".
#include <filesystem>
#include <vector>

#include "app/state.hpp"

namespace app {

inline constexpr std::size_t kMaxDroppedPaths = 20;

// Returns at once; the opening runs as one pool task that nothing waits for.
void open_dropped(AppState& state, std::vector<std::filesystem::path> paths);

}  // namespace app
