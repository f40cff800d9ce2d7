// Native dialogs over the window.
#include <gtk/gtk.h>

#include <string>

#include "platform/gtk/file_dialog.hpp"
#include "platform/gtk/gtk_shell.hpp"

namespace platform::gtk {

DialogAnswer GtkShell::pick_file(const DialogSpec& spec) {
    // The window belongs to the main thread; it is looked up there, not here.
    return run_file_dialog([this]() -> GtkWindow* { return window_ ? GTK_WINDOW(window_->window) : nullptr; }, spec);
}

bool GtkShell::ask(const Question& question) {
    // A close request that comes while the question shows must not stack a second one on it.
    if (asking_ || !window_) return false;
    asking_ = true;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", question.title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.text.c_str());
    // Each button answers to Alt and its first letter too.
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), ("_" + question.decline).c_str(), GTK_RESPONSE_CANCEL,
                           ("_" + question.accept).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    // Enter keeps what runs; quitting anyway is never the accidental choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(dialog);
    asking_ = false;
    return accepted;
}

}  // namespace platform::gtk
