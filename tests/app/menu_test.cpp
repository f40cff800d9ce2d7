#include "app/menu.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::MenuItem;
using platform::StandardItem;

// One row per item: menu title, then the label and id for ordinary items, "-" for separators
// and the standard item's number for standard items.
std::vector<std::vector<std::string>> rows(const std::vector<platform::Menu>& menus) {
    std::vector<std::vector<std::string>> out;
    for (const auto& menu : menus)
        for (const auto& item : menu.items) {
            switch (item.kind) {
                case MenuItem::Kind::Item: out.push_back({menu.title, item.label, item.id, item.accelerator}); break;
                case MenuItem::Kind::Separator: out.push_back({menu.title, "-"}); break;
                case MenuItem::Kind::Standard:
                    out.push_back({menu.title, "standard", std::to_string(static_cast<int>(item.standard))});
                    break;
            }
        }
    return out;
}

std::vector<std::string> standard(const char* menu, StandardItem which) {
    return {menu, "standard", std::to_string(static_cast<int>(which))};
}

TEST(MenuBar, HoldsEveryItemIdAndAcceleratorInOrder) {
    const std::vector<std::vector<std::string>> expected = {
        standard("Quorvane SQL", StandardItem::About),
        {"Quorvane SQL", "Check for Updates...", "sql-updates", ""},
        {"Quorvane SQL", "-"},
        {"Quorvane SQL", "Account...", "sql-account", ""},
        {"Quorvane SQL", "Connect AI Apps...", "sql-connect", ""},
        {"Quorvane SQL", "-"},
        standard("Quorvane SQL", StandardItem::Quit),
        {"File", "New Query Tab", "sql-new-query", "CmdOrCtrl+T"},
        {"File", "Open...", "sql-open", "CmdOrCtrl+O"},
        {"File", "Open SQLite Database...", "sql-open-sqlite", ""},
        {"File", "Open CSV/TSV File...", "sql-open-csv", ""},
        {"File", "Open SQL File...", "sql-open-sql", ""},
        {"File", "Connect PostgreSQL / MySQL...", "sql-connect-database", ""},
        {"File", "New SQLite Database...", "sql-new", ""},
        {"File", "-"},
        {"File", "Save Query As...", "sql-save", "CmdOrCtrl+S"},
        {"File", "-"},
        standard("File", StandardItem::CloseWindow),
        standard("Edit", StandardItem::Undo),
        standard("Edit", StandardItem::Redo),
        {"Edit", "-"},
        standard("Edit", StandardItem::Cut),
        standard("Edit", StandardItem::Copy),
        standard("Edit", StandardItem::Paste),
        standard("Edit", StandardItem::SelectAll),
        standard("View", StandardItem::FullScreen),
        standard("Window", StandardItem::Minimize),
        standard("Window", StandardItem::Maximize),
        {"Help", "Quorvane SQL Help", "sql-help", ""},
        {"Help", "-"},
        {"Help", "Send Feedback", "sql-feedback", ""},
    };
    auto menus = app::menu_bar("Quorvane SQL");
    EXPECT_EQ(rows(menus), expected);

    std::vector<std::string> titles;
    for (const auto& menu : menus) titles.push_back(menu.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Quorvane SQL", "File", "Edit", "View", "Window", "Help"}));
}

}  // namespace
