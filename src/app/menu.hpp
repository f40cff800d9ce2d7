#pragma once
// The menu bar: every ordinary item reports its id to the page as "sql://menu".
#include <string_view>
#include <vector>

#include "platform/menu.hpp"

namespace app {

// The first menu is titled with the product name. Accelerators use "CmdOrCtrl", which is the
// Control key here. Titles and labels mark their access key (Alt+F opens File) with an
// underscore before it, unique within their menu.
std::vector<platform::Menu> menu_bar(std::string_view product_name);

}  // namespace app
