// The menu bar's standard items, which act on the window and its page by themselves.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/web_view.hpp"

namespace platform::gtk {

// Each standard item acts directly on the window or its web view; Quit and CloseWindow go through
// the same approval paths as an exit request and the close button.
void GtkShell::on_standard_item(StandardItem which) {
    GtkWindow* window = GTK_WINDOW(window_->window);
    // Editing commands act on whatever the page has focused.
    auto edit = [this](const char* command) { webkit_web_view_execute_editing_command(window_->view, command); };
    switch (which) {
        case StandardItem::About:
            gtk_show_about_dialog(window, "program-name", context_.identity.product_name.c_str(), "version",
                                  context_.identity.version.c_str(), nullptr);
            break;
        case StandardItem::Quit: request_exit(0); break;
        case StandardItem::CloseWindow: ask_to_close(); break;
        case StandardItem::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
        case StandardItem::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
        // Cut and Copy run only after the page reports something to copy, so the clipboard keeps
        // its content when nothing is selected.
        case StandardItem::Cut: copy_when_something_to(window_->view, WEBKIT_EDITING_COMMAND_CUT); break;
        case StandardItem::Copy: copy_when_something_to(window_->view, WEBKIT_EDITING_COMMAND_COPY); break;
        case StandardItem::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
        case StandardItem::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        // Fullscreen and Maximize toggle from the tracked window state instead of asking GTK, so
        // that state has to follow the window's real changes.
        case StandardItem::FullScreen:
            if (window_->state.fullscreen) gtk_window_unfullscreen(window);
            else gtk_window_fullscreen(window);
            break;
        case StandardItem::Minimize: gtk_window_iconify(window); break;
        case StandardItem::Maximize:
            if (window_->state.maximized) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
            break;
    }
}

}  // namespace platform::gtk
