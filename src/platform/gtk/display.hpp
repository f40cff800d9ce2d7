#pragma once
// What the display server lets an application do with its windows.
#include <gtk/gtk.h>

namespace platform::gtk {

// X11 lets applications read and set window positions; Wayland does not, so a saved position
// is neither recorded nor restored there.
bool can_place_windows(GtkWidget* widget);

}  // namespace platform::gtk
