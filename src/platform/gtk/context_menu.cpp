/*
 * Strips the navigation actions from a WebKit context menu and reports whether anything other than
 * separators remains.
 */
#include "platform/gtk/context_menu.hpp"

namespace platform::gtk {

bool without_navigation(WebKitContextMenu* menu) {
    // The walk goes over a copy because webkit_context_menu_remove changes the menu's own item
    // list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at; at = at->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(at->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: webkit_context_menu_remove(menu, item); break;
            default: break;
        }
    }
    g_list_free(items);
    // A menu left with only separators, e.g. once Back, Forward and Reload are gone, counts as
    // nothing to show.
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next)
        if (!webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(at->data))) return true;
    return false;
}

}  // namespace platform::gtk
