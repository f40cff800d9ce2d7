#pragma once
// What the display server lets an application do with its windows, and the screens it offers.
#include <gtk/gtk.h>

#include <vector>

#include "platform/gtk/window_state.hpp"

namespace platform::gtk {

// X11 lets applications read and set window positions; Wayland does not, so a saved position
// is neither recorded nor restored there.
bool can_place_windows(GtkWidget* widget);

// The area of each monitor of the widget's display, in the display's coordinates.
std::vector<Rect> monitor_areas(GtkWidget* widget);

}  // namespace platform::gtk
