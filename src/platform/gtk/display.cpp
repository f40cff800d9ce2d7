/*
 * Asks the display backend whether windows can be placed, and lists the monitors' geometries.
 */
#include "platform/gtk/display.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace platform::gtk {

bool can_place_windows(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    // Only an X11 display counts; a build without X11 support answers false for every display.
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
#else
    return false;
#endif
}

std::vector<Rect> monitor_areas(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    std::vector<Rect> areas;
    // One rectangle per monitor, in the display's monitor order.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}

}  // namespace platform::gtk
