#pragma once
// Builds the GTK menu bar from the application's menu model.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/menu.hpp"

namespace platform::gtk {

// "CmdOrCtrl+Shift+T" gives "<Primary><Shift>t"; "" gives "".
std::string gtk_accelerator(std::string_view accelerator);

struct MenuActions {
    std::function<void(std::string_view id)> item;
    std::function<void(StandardItem which)> standard;
};

// Accelerators go into `accelerators`, which the window owns. The actions live as long as the bar.
GtkWidget* build_menu_bar(const std::vector<Menu>& menus, GtkAccelGroup* accelerators, MenuActions actions);

}  // namespace platform::gtk
