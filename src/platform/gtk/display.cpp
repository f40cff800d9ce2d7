#include "platform/gtk/display.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace platform::gtk {

bool can_place_windows(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
#else
    return false;
#endif
}

}  // namespace platform::gtk
