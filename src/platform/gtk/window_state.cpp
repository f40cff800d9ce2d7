/*
 * Stores each window's geometry as one JSON object keyed by window label, and decides how much of
 * a saved entry a new window may use. Loading parses the whole file through read_all and checks
 * each field through field. Saving re-reads the file so other labels' entries survive, replaces
 * only this label's entry and writes the result with mode 0600. decide_restore only computes: it
 * turns a saved state, the minimum size and the monitor rectangles into the parts to apply.
 */
#include "platform/gtk/window_state.hpp"

#include <nlohmann/json.hpp>

#include "common/json_read.hpp"
#include "common/state_file.hpp"

namespace platform::gtk {

namespace {

using nlohmann::json;

// A few windows' geometry takes a few hundred bytes.
constexpr std::size_t kMaxStateBytes = 1 << 20;

// A failed read, an empty result, a parse failure or a top-level value that is not an object all
// give nullopt. Load treats that as nothing saved; save starts again from an empty object.
std::optional<json> read_all(const std::filesystem::path& file) {
    auto text = common::read_state_file(file, kMaxStateBytes);
    if (!text || !*text) return std::nullopt;
    // Deeper nesting than any reader of ours takes is as unreadable as a syntax error: the
    // recursive writer would overflow the stack saving it back.
    auto value = common::parse_json(**text);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

// A missing key or a value of the wrong JSON type gives nullopt, so a bad field counts as absent.
// Integers outside ±1,000,000 are rejected before get<T>, so the conversion to int cannot
// overflow; for example, a width of 5000000 gives nullopt and load_window_state then restores
// nothing.
template <class T>
std::optional<T> field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return std::nullopt;
    } else {
        if (!it->is_number_integer()) return std::nullopt;
        auto value = it->template get<long long>();
        if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
    }
    return it->template get<T>();
}

// Rectangles are half-open. A window at x 1920 beside a monitor at x 0 with width 1920 only
// touches its edge: 1920 < 0 + 1920 is false, so they do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

// Width and height are required. x and y are kept only as a pair, so an entry with x but no y
// gives no position. Missing flags take the WindowState defaults: shown, decorated, not maximized,
// not full-screen.
std::optional<WindowState> load_window_state(const std::filesystem::path& file, std::string_view label) {
    auto all = read_all(file);
    if (!all) return std::nullopt;
    auto entry = all->find(label);
    if (entry == all->end() || !entry->is_object()) return std::nullopt;
    auto width = field<int>(*entry, "width");
    auto height = field<int>(*entry, "height");
    if (!width || !height) return std::nullopt;
    WindowState state;
    state.width = *width;
    state.height = *height;
    state.x = field<int>(*entry, "x");
    state.y = field<int>(*entry, "y");
    if (!state.x || !state.y) state.x = state.y = std::nullopt;
    state.maximized = field<bool>(*entry, "maximized").value_or(false);
    state.visible = field<bool>(*entry, "visible").value_or(true);
    state.decorated = field<bool>(*entry, "decorated").value_or(true);
    state.fullscreen = field<bool>(*entry, "fullscreen").value_or(false);
    return state;
}

// x and y are written only when both are known, matching load's pair rule. The replace handler
// makes dump substitute invalid UTF-8, for example in the label, instead of throwing.
common::Status save_window_state(const std::filesystem::path& file, std::string_view label, const WindowState& state) {
    json all = read_all(file).value_or(json::object());
    json entry = {{"width", state.width},         {"height", state.height},       {"maximized", state.maximized},
                  {"visible", state.visible},     {"decorated", state.decorated}, {"fullscreen", state.fullscreen}};
    if (state.x && state.y) {
        entry["x"] = *state.x;
        entry["y"] = *state.y;
    }
    all[std::string(label)] = entry;
    std::string text = all.dump(-1, ' ', false, json::error_handler_t::replace);
    return common::write_state_file(file, text, 0600);
}

// A hidden or undecorated saved state gives an empty Restore. A position needs a kept size and
// both coordinates, and it survives only if the saved rectangle overlaps some monitor. For
// example, 800×600 at (-700, 100) overlaps a monitor at (0, 0) by 100 pixels and is kept, while an
// empty monitor list keeps no position. The maximized and full-screen flags carry over even when
// the size is dropped.
Restore decide_restore(const WindowState& saved, int min_width, int min_height, const std::vector<Rect>& monitors,
                       bool can_position) {
    Restore restore;
    if (!saved.visible || !saved.decorated) return restore;
    if (saved.width >= min_width && saved.height >= min_height) restore.size = std::pair(saved.width, saved.height);
    if (can_position && restore.size && saved.x && saved.y) {
        Rect window{*saved.x, *saved.y, saved.width, saved.height};
        for (const auto& monitor : monitors)
            if (overlaps(window, monitor)) {
                restore.position = std::pair(*saved.x, *saved.y);
                break;
            }
    }
    restore.maximized = saved.maximized;
    restore.fullscreen = saved.fullscreen;
    return restore;
}

}  // namespace platform::gtk
