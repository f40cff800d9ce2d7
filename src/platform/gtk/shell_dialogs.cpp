// Native dialogs over the window.
#include <gtk/gtk.h>

#include "platform/gtk/file_dialog.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace platform::gtk {

DialogAnswer GtkShell::pick_file(const DialogSpec& spec) {
    // The window belongs to the main thread; it is looked up there, not here.
    return run_file_dialog([this]() -> GtkWindow* { return window_ ? GTK_WINDOW(window_->window) : nullptr; }, spec);
}

}  // namespace platform::gtk
