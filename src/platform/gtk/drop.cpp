/*
 * Takes over external file drags on a widget: four signal handlers share one DropState that the
 * widget owns, report enter, over, leave and drop through the callbacks, and turn the dropped
 * uri-list into local paths. Motion marks the drag as inside. A leave is deferred to an idle
 * callback that a following motion or drop cancels, so a drop is never preceded by a reported
 * leave. The drop handler only requests the data; the data handler finishes the drag and hands the
 * paths on.
 */
#include "platform/gtk/drop.hpp"

#include <memory>

namespace platform::gtk {

namespace {

constexpr const char* kUriList = "text/uri-list";

struct DropState {
    DropCallbacks callbacks;
    // Starts with no targets; the constructor adds the uri-list target, the only kind claimed.
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    // True from the first claimed motion until the leave or the drop; it picks "enter" or "over".
    bool inside = false;
    // GTK reports a leave right before every drop; the leave is held back until the main loop
    // is idle so that a drop can take its place.
    guint pending_leave = 0;

    DropState() { gtk_target_list_add(targets, gdk_atom_intern_static_string(kUriList), 0, 0); }
    // An idle leave still queued would otherwise run on the deleted state.
    ~DropState() {
        if (pending_leave) g_source_remove(pending_leave);
        gtk_target_list_unref(targets);
    }
};

// A drag is claimed only when it comes from outside the application and offers a target in the
// list; the handlers then answer FALSE for anything else, leaving it to the widget.
bool ours(GtkWidget* widget, GdkDragContext* context, DropState* state) {
    if (gtk_drag_get_source_widget(context)) return false;  // a drag inside the application
    return gtk_drag_dest_find_target(widget, context, state->targets) != GDK_NONE;
}

// Clears the id too, so the same source is never removed twice.
void cancel_pending_leave(DropState* state) {
    if (!state->pending_leave) return;
    g_source_remove(state->pending_leave);
    state->pending_leave = 0;
}

// Answering TRUE with a copy status accepts the drag; the first motion since the last leave
// reports "enter", later ones "over".
gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!ours(widget, context, state)) return FALSE;
    cancel_pending_leave(state);
    state->callbacks.state(state->inside ? "over" : "enter", {});
    state->inside = true;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// Stopping the emission keeps later handlers, the widget's class handler among them, from seeing
// this leave. A leave already queued is replaced, so at most one is pending.
void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!state->inside || !ours(widget, context, state)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    cancel_pending_leave(state);
    state->pending_leave = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* state = static_cast<DropState*>(data);
            // The id is cleared first, as the source ends by returning G_SOURCE_REMOVE.
            state->pending_leave = 0;
            state->inside = false;
            state->callbacks.state("leave", {});
            return G_SOURCE_REMOVE;
        },
        state);
}

// Cancels the leave that GTK sent just before, then asks for the uri-list data; the drop is
// reported from on_data once that data arrives.
gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!ours(widget, context, state)) return FALSE;
    cancel_pending_leave(state);
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto* state = static_cast<DropState*>(data);
    // The source and the target are checked again, here from the selection that actually arrived.
    if (gtk_drag_get_source_widget(context) ||
        gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string(kUriList))
        return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // The drag ends here, so the next drag's first motion reports "enter" again.
    state->inside = false;
    int length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    // With no data (a length that is not positive, or null bytes) there are no paths, but the drop
    // is still finished and reported.
    std::string text = length > 0 && bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
    auto paths = parse_uri_list(text);
    // Success without deletion: the source keeps its files, as for a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
    // `state` sees the paths by reference before they are moved into `dropped`.
    state->callbacks.state("drop", paths);
    state->callbacks.dropped(std::move(paths));
}

}  // namespace

std::vector<std::filesystem::path> parse_uri_list(std::string_view text) {
    std::vector<std::filesystem::path> paths;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // After the last line the text becomes empty and the loop ends; a final LF adds no entry.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        std::string uri(line);
        gchar* host = nullptr;
        gchar* file = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A file URI naming a host other than localhost is left out; a URI without a host is
        // local.
        bool local = file && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
        if (local) paths.emplace_back(file);
        g_free(host);
        g_free(file);
    }
    return paths;
}

// The state lives on the heap, shared by the four handlers and owned by the widget through its
// object data.
void handle_file_drops(GtkWidget* widget, DropCallbacks callbacks) {
    auto* state = new DropState();
    state->callbacks = std::move(callbacks);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
    // The destroy notify deletes the state, and with it any pending idle leave.
    g_object_set_data_full(G_OBJECT(widget), "qvsql-drop-state", state,
                           [](gpointer data) { delete static_cast<DropState*>(data); });
}

}  // namespace platform::gtk
