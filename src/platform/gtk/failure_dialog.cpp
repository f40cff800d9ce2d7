/*
 * Shows a blocking error dialog, initialising GTK itself so that it works before any shell exists.
 */
#include "platform/gtk/failure_dialog.hpp"

#include <gtk/gtk.h>

#include <string>

namespace platform::gtk {

void show_failure_dialog(std::string_view title, std::string_view text) {
    // Without a display gtk_init_check fails, and nothing is shown.
    if (!gtk_init_check(nullptr, nullptr)) return;
    const std::string message(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    // Runs a nested loop until the user closes the dialog.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace platform::gtk
