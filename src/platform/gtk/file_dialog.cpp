/*
 * Native GTK file choosers: show_file_dialog builds and shows one on the main thread and calls
 * back with its response, while run_file_dialog lets another thread wait for that answer through a
 * promise. extension_pattern turns each extension into a case-insensitive glob for the dialog's
 * filter.
 */
#include "platform/gtk/file_dialog.hpp"

#include <future>
#include <memory>

#include "platform/gtk/main_thread.hpp"

namespace platform::gtk {

namespace {

// A local filename comes first; a choice without one, possible since local-only is off, is
// answered as its URI; neither answers cancelled.
DialogAnswer chosen(GtkFileChooser* chooser) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        DialogAnswer answer = DialogAnswer::path(name);
        g_free(name);
        return answer;
    }
    if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
        DialogAnswer answer = DialogAnswer::uri(uri);
        g_free(uri);
        return answer;
    }
    return DialogAnswer::cancelled();
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const DialogSpec& spec, std::function<void(DialogAnswer)> done) {
    bool save = spec.kind == DialogSpec::Kind::Save;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(spec.title.c_str(), parent,
                                    save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    save ? "_Save" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Non-local locations may be chosen; chosen reports them as URIs.
    gtk_file_chooser_set_local_only(chooser, FALSE);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!spec.default_name.empty()) gtk_file_chooser_set_current_name(chooser, spec.default_name.c_str());
    }
    // A filter needs both a name and at least one extension; otherwise none is added and every
    // file shows.
    if (!spec.filter_name.empty() && !spec.extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, spec.filter_name.c_str());
        for (const auto& extension : spec.extensions)
            gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }

    using Done = std::function<void(DialogAnswer)>;
    // The callback lives on the heap and is deleted by the closure's destroy notify once the
    // handler is disconnected.
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            (*static_cast<Done*>(data))(response == GTK_RESPONSE_ACCEPT ? chosen(GTK_FILE_CHOOSER(dialog))
                                                                         : DialogAnswer::cancelled());
            // Releases the reference taken by gtk_file_chooser_native_new, so the dialog lives
            // until its response.
            g_object_unref(dialog);
        }),
        new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Letters become bracketed case pairs, and glob metacharacters are bracketed to match literally:
// e.g. "c*v" gives "*.[cC][*][vV]".
std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Blocks in answer.get until the response, which only the main loop delivers; on the main thread
// it would wait forever.
DialogAnswer run_file_dialog(std::function<GtkWindow*()> parent, const DialogSpec& spec) {
    // Shared, as the response callback that sets it may run after this frame is gone.
    auto pending = std::make_shared<std::promise<DialogAnswer>>();
    auto answer = pending->get_future();
    // The queued work copies `spec`, so it owns its own.
    on_main_thread([parent = std::move(parent), spec, pending] {
        show_file_dialog(parent(), spec, [pending](DialogAnswer chosen) { pending->set_value(std::move(chosen)); });
    });
    return answer.get();
}

}  // namespace platform::gtk
