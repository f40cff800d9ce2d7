// Files dragged onto the window: their state reaches the page as an event, a drop the
// application's dropped-files handling.
#include <gtk/gtk.h>

#include "common/json_writer.hpp"
#include "platform/gtk/drop.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace platform::gtk {

namespace {

constexpr const char* kDragDropEvent = "qvsql://drag-drop";

}  // namespace

void GtkShell::take_file_drops() {
    GtkWidget* view = GTK_WIDGET(window_->view);
    if (!context_.window.accepts_drops) {
        gtk_drag_dest_unset(view);
        return;
    }
    handle_file_drops(view, {.state = [this](std::string_view type, const std::vector<std::filesystem::path>& paths) {
                                 send_drag_state(type, paths);
                             },
                             .dropped = [this](std::vector<std::filesystem::path> paths) {
                                 handlers_.dropped(std::move(paths));
                             }});
}

void GtkShell::send_drag_state(std::string_view type, const std::vector<std::filesystem::path>& paths) {
    std::string payload = "{\"type\":";
    common::json::string(payload, type);
    if (type == "drop") {
        payload += ",\"paths\":[";
        for (size_t i = 0; i < paths.size(); ++i) {
            if (i) payload += ',';
            common::json::string(payload, paths[i].native());
        }
        payload += ']';
    }
    payload += '}';
    // Only the page's highlight of the drag follows this, and only a window being destroyed
    // refuses it; the drop itself reaches the dropped-files handling whatever happens here.
    (void)emit(context_.window.label, kDragDropEvent, payload);
}

}  // namespace platform::gtk
