#pragma once
// The menu bar as data: the application describes it, the desktop shell builds it.
#include <string>
#include <vector>

namespace platform {

// Items that act by themselves instead of reaching the page.
enum class StandardItem { About, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll, FullScreen, Minimize, Maximize };

struct MenuItem {
    enum class Kind { Item, Separator, Standard };
    Kind kind = Kind::Item;
    std::string label;        // ordinary items; an underscore marks the access key
    std::string id;           // ordinary items: what a click reports
    std::string accelerator;  // "CmdOrCtrl+T", or "" for none
    StandardItem standard = StandardItem::About;

    static MenuItem item(std::string label, std::string id, std::string accelerator = "") {
        return {Kind::Item, std::move(label), std::move(id), std::move(accelerator), StandardItem::About};
    }
    static MenuItem separator() { return {Kind::Separator, "", "", "", StandardItem::About}; }
    static MenuItem standard_item(StandardItem which) { return {Kind::Standard, "", "", "", which}; }
};

struct Menu {
    std::string title;  // an underscore marks the access key
    std::vector<MenuItem> items;
};

}  // namespace platform
