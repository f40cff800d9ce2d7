#pragma once
// Native file dialogs. The dialog is built and shown on the main thread; the calling pool
// thread waits for the user's answer while the main loop keeps running.
#include <gtk/gtk.h>

#include <functional>

#include "platform/shell.hpp"

namespace platform::gtk {

// A case-insensitive glob for one extension: "csv" gives "*.[cC][sS][vV]".
std::string extension_pattern(std::string_view extension);

// Main thread only: shows the dialog without waiting and hands the answer to `done` there.
void show_file_dialog(GtkWindow* parent, const DialogSpec& spec, std::function<void(DialogAnswer)> done);

// Called from a thread other than the main thread. `parent` is asked on the main thread, when
// the dialog is built: the window may have closed since the call. It may answer null.
DialogAnswer run_file_dialog(std::function<GtkWindow*()> parent, const DialogSpec& spec);

}  // namespace platform::gtk
