#pragma once
// Files dragged onto the window from other applications. WebKit would otherwise open a
// dropped file as a page; the shell takes such drags over and reports them instead.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gtk {

// The local files named by a "text/uri-list" (lines ended by CRLF or LF, "#" lines are
// comments). URIs of other schemes or of other hosts are left out.
std::vector<std::filesystem::path> parse_uri_list(std::string_view text);

struct DropCallbacks {
    // "enter", "over", "leave" or "drop"; `paths` is filled only for "drop".
    std::function<void(std::string_view type, const std::vector<std::filesystem::path>& paths)> state;
    std::function<void(std::vector<std::filesystem::path> paths)> dropped;
};

// Handles external drags that offer "text/uri-list" on `widget`; drags that start inside the
// application, and drags of other data, stay with the widget's own handling.
void handle_file_drops(GtkWidget* widget, DropCallbacks callbacks);

}  // namespace platform::gtk
