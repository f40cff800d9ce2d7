#pragma once
// The window's size, position and flags on screen: set from the configuration, followed while
// the user changes them, and brought back from the saved state.
#include <gtk/gtk.h>

#include "config/context.hpp"
#include "platform/gtk/window_state.hpp"

namespace platform::gtk {

// The configured default size, resizability and minimum size; `state` starts at that size.
void set_configured_size(GtkWindow* window, const app::WindowConfig& config, WindowState& state);

// Keeps `state` at the window's last normal (not maximized, not full-screen) geometry and its
// maximized and full-screen flags. `state` outlives the window.
void follow_geometry(GtkWidget* window, WindowState* state);

// Applies what `decide_restore` keeps of `saved` on this display; a restored size also becomes
// `state`'s size, since the window may open maximized and never report its normal one.
void restore_geometry(GtkWidget* window, const WindowState& saved, const app::WindowConfig& config,
                      WindowState& state);

}  // namespace platform::gtk
