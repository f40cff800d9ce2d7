/*
 * Builds a GTK menu bar from the shared Menu description. Each item gets a mnemonic label, an
 * optional accelerator in GTK syntax, and an activate handler that hands its id or its standard
 * kind to the MenuActions. The actions sit in one shared_ptr that every handler captures, so they
 * live as long as any item does. gtk_accelerator translates plus-separated accelerators, and
 * standard items take their fixed labels and keys from standard_label.
 */
#include "platform/gtk/menu_bar.hpp"

#include <memory>

namespace platform::gtk {

namespace {

struct StandardLabel {
    const char* label;
    const char* accelerator;
};

// The editing items carry no accelerator: a menu accelerator fires before the focused web
// view, and the editor handles its own undo, clipboard and selection keys.
StandardLabel standard_label(StandardItem which) {
    switch (which) {
        // About has no fixed label: build_menu_bar makes "_About " followed by the application
        // name.
        case StandardItem::About: return {nullptr, nullptr};
        case StandardItem::Quit: return {"_Quit", "<Primary>q"};
        case StandardItem::CloseWindow: return {"_Close Window", "<Primary>w"};
        case StandardItem::Undo: return {"_Undo", nullptr};
        case StandardItem::Redo: return {"_Redo", nullptr};
        case StandardItem::Cut: return {"Cu_t", nullptr};
        case StandardItem::Copy: return {"_Copy", nullptr};
        case StandardItem::Paste: return {"_Paste", nullptr};
        case StandardItem::SelectAll: return {"Select _All", nullptr};
        case StandardItem::FullScreen: return {"Toggle _Full Screen", "F11"};
        case StandardItem::Minimize: return {"Mi_nimize", nullptr};
        case StandardItem::Maximize: return {"_Maximize", nullptr};
    }
    // Reached only for a value outside the enumeration.
    return {"", nullptr};
}

// An accelerator that GTK cannot parse gives key 0 and is left off.
void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& accelerator) {
    if (accelerator.empty()) return;
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    if (key) gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

// Each handler's function lives on the heap and is deleted by the closure's destroy notify when
// the handler is disconnected.
template <class Fn>
void on_activate(GtkWidget* item, Fn fn) {
    auto* holder = new std::function<void()>(std::move(fn));
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        holder, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

}  // namespace

// Parts before the last "+" are modifiers, and unknown ones are dropped; the last part is the key,
// lowercased when it is one character. E.g. "CmdOrCtrl+Shift+S" gives "<Primary><Shift>s", "F5"
// gives "F5", and "Ctrl+" gives "" because the key is empty.
std::string gtk_accelerator(std::string_view accelerator) {
    std::string out;
    std::string key;
    while (!accelerator.empty()) {
        auto plus = accelerator.find('+');
        auto part = accelerator.substr(0, plus);
        accelerator = plus == std::string_view::npos ? std::string_view() : accelerator.substr(plus + 1);
        if (plus == std::string_view::npos) {
            key = part.size() == 1 ? std::string(1, g_ascii_tolower(part[0])) : std::string(part);
        } else if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
            out += "<Primary>";
        } else if (part == "Shift") {
            out += "<Shift>";
        } else if (part == "Alt") {
            out += "<Alt>";
        }
    }
    return key.empty() ? std::string() : out + key;
}

GtkWidget* build_menu_bar(const std::vector<Menu>& menus, GtkAccelGroup* accelerators, MenuActions actions) {
    // One copy of the actions, kept alive by every item's handler.
    auto shared = std::make_shared<MenuActions>(std::move(actions));
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& menu : menus) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(menu.title.c_str());
        GtkWidget* sub = gtk_menu_new();
        // Lets the submenu show the accelerators added to the shared group.
        gtk_menu_set_accel_group(GTK_MENU(sub), accelerators);
        for (const auto& entry : menu.items) {
            GtkWidget* item = nullptr;
            switch (entry.kind) {
                case MenuItem::Kind::Separator:
                    item = gtk_separator_menu_item_new();
                    break;
                case MenuItem::Kind::Item:
                    item = gtk_menu_item_new_with_mnemonic(entry.label.c_str());
                    add_accelerator(item, accelerators, gtk_accelerator(entry.accelerator));
                    on_activate(item, [shared, id = entry.id] { shared->item(id); });
                    break;
                case MenuItem::Kind::Standard: {
                    auto [label, accelerator] = standard_label(entry.standard);
                    // When g_get_application_name answers null, the label is just "_About ".
                    std::string text = label ? label : "_About " + std::string(g_get_application_name() ?: "");
                    item = gtk_menu_item_new_with_mnemonic(text.c_str());
                    // Fixed accelerators are already in GTK syntax, so they skip gtk_accelerator.
                    if (accelerator) add_accelerator(item, accelerators, accelerator);
                    on_activate(item, [shared, which = entry.standard] { shared->standard(which); });
                    break;
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        // Each menu becomes a top-level item, with its submenu, in the order given.
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

}  // namespace platform::gtk
