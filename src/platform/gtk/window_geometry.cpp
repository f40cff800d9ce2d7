/*
 * Keeps a GTK window's geometry in a shared WindowState. set_configured_size seeds it from the
 * configuration, restore_geometry may replace the size and apply a saved position and flags, and
 * follow_geometry connects two handlers that then keep it current while the window lives. The
 * state pointer is shared by both handlers.
 */
#include "platform/gtk/window_geometry.hpp"

#include "platform/gtk/display.hpp"

namespace platform::gtk {

namespace {

// Nothing is recorded while the window is maximized or full-screen, so the state keeps the
// geometry to return to. Position is read only where can_place_windows allows; otherwise the
// previous x and y stay. Returning FALSE lets other handlers see the event too.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    if (state->maximized || state->fullscreen) return FALSE;
    gtk_window_get_size(GTK_WINDOW(widget), &state->width, &state->height);
    if (can_place_windows(widget)) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        state->x = x;
        state->y = y;
    }
    return FALSE;
}

// Both flags are recomputed from new_window_state on every change, so leaving maximized clears the
// flag, and on_configure reads them to decide whether to record.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    state->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    state->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
}

}  // namespace

void set_configured_size(GtkWindow* window, const app::WindowConfig& config, WindowState& state) {
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    state.width = config.width;
    state.height = config.height;
}

void follow_geometry(GtkWidget* window, WindowState* state) {
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), state);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), state);
}

void restore_geometry(GtkWidget* window, const WindowState& saved, const app::WindowConfig& config,
                      WindowState& state) {
    // Only the parts the decision kept are applied: without a size the configured default size
    // stays, and without a position the window is left where it is placed.
    auto restore = decide_restore(saved, config.min_width, config.min_height, monitor_areas(window),
                                  can_place_windows(window));
    if (restore.size) {
        gtk_window_set_default_size(GTK_WINDOW(window), restore.size->first, restore.size->second);
        state.width = restore.size->first;
        state.height = restore.size->second;
    }
    if (restore.position) gtk_window_move(GTK_WINDOW(window), restore.position->first, restore.position->second);
    if (restore.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (restore.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
}

}  // namespace platform::gtk
