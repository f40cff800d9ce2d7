#pragma once
// The web view's own context menu, without the items that navigate: the page is one document,
// so going back or forward has nowhere to go, and a reload only throws away what the page holds
// in memory (shown results, a running operation's progress).
#include <webkit2/webkit2.h>

namespace platform::gtk {

// Removes Back, Forward, Stop and Reload from `menu`; answers whether an item other than a
// separator is left to show.
bool without_navigation(WebKitContextMenu* menu);

}  // namespace platform::gtk
