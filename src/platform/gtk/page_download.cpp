/*
 * Routes the downloads started in a web context. A download whose request address is a blob of the
 * app origin gets a save dialog over its view's window, and any other download is cancelled as
 * soon as it starts. save_page_downloads connects the context's download signal once.
 * on_download_started then connects the destination and failure handlers to each download it
 * accepts. choose_destination keeps the download referenced until the dialog answers, then gives
 * it a file URI or cancels it.
 */
#include "platform/gtk/page_download.hpp"

#include <string>
#include <string_view>

#include "platform/gtk/file_dialog.hpp"
#include "platform/gtk/web_view.hpp"

namespace platform::gtk {

namespace {

// Gives null when the download has no view, or when the view's top-level widget is not a window
// (an unplaced widget is its own top level), so the dialog then opens without a parent.
GtkWindow* window_of(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// The download waits, referenced, until the user has answered.
gboolean choose_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
    DialogSpec spec{.kind = DialogSpec::Kind::Save,
                    .title = "Save file",
                    .default_name = suggested_name ? suggested_name : "",
                    .filter_name = {},
                    .extensions = {}};
    // Balanced by the unref at the end of the dialog's callback, so the download outlives this
    // signal while the dialog is open.
    g_object_ref(download);
    show_file_dialog(window_of(download), spec, [download](DialogAnswer answer) {
        gchar* uri = nullptr;
        // A local path is turned into a file URI; a failed conversion leaves uri null, which
        // cancels the download just as a dismissed dialog does.
        if (answer.kind == DialogAnswer::Kind::Path) uri = g_filename_to_uri(answer.value.c_str(), nullptr, nullptr);
        if (answer.kind == DialogAnswer::Kind::Uri) uri = g_strdup(answer.value.c_str());
        if (uri) {
            // The dialog has already asked before replacing a file.
            webkit_download_set_allow_overwrite(download, TRUE);
            webkit_download_set_destination(download, uri);
            g_free(uri);
        } else {
            webkit_download_cancel(download);
        }
        g_object_unref(download);
    });
    // TRUE tells WebKit that this handler decides the destination, so the download waits for
    // set_destination or cancel.
    return TRUE;
}

void report_failure(WebKitDownload*, GError* error, gpointer) {
    // A cancelled download is expected and not reported; any other failure is logged as a warning.
    if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        g_warning("The file could not be saved: %s", error->message);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    if (!page_blob(webkit_uri_request_get_uri(webkit_download_get_request(download)))) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(choose_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(report_failure), nullptr);
}

}  // namespace

bool page_blob(const char* uri) {
    if (!uri) return false;
    std::string_view text(uri);
    constexpr std::string_view kBlob = "blob:";
    const std::string_view origin = kAppOrigin;
    // The text after "blob:" must be the full app origin followed by a slash: origin + "/x"
    // passes, the origin alone fails the length check, and the origin followed by any other
    // character fails the slash check.
    return text.starts_with(kBlob) && text.substr(kBlob.size()).starts_with(origin) &&
           text.size() > kBlob.size() + origin.size() && text[kBlob.size() + origin.size()] == '/';
}

void save_page_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace platform::gtk
