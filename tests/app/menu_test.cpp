/*
 * Checks app::menu_bar by flattening its menus into rows of strings and comparing them with a
 * fixed table, then checks that access keys are unique within each menu. The helper shown removes
 * the first underscore from a label and returns the character after it as the access key; rows
 * applies it to menu titles and item labels, and standard builds the row expected for a standard
 * item.
 */
#include "app/menu.hpp"

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::MenuItem;
using platform::StandardItem;

// A label as shown, and its access key (the character after the underscore, "" without one).
std::pair<std::string, std::string> shown(const std::string& label) {
    auto at = label.find('_');
    // Only the first underscore counts; with none, or one at the very end, the label is returned
    // whole and has no key. For example Ne_w gives New with key w.
    if (at == std::string::npos || at + 1 == label.size()) return {label, ""};
    return {label.substr(0, at) + label.substr(at + 1), label.substr(at + 1, 1)};
}

// One row per item: menu title, then the label as shown, id, accelerator and access key for
// ordinary items, "-" for separators and the standard item's number for standard items.
std::vector<std::vector<std::string>> rows(const std::vector<platform::Menu>& menus) {
    std::vector<std::vector<std::string>> out;
    for (const auto& menu : menus)
        for (const auto& item : menu.items) {
            auto title = shown(menu.title).first;
            switch (item.kind) {
                case MenuItem::Kind::Item: {
                    auto [label, key] = shown(item.label);
                    out.push_back({title, label, item.id, item.accelerator, key});
                    break;
                }
                case MenuItem::Kind::Separator: out.push_back({title, "-"}); break;
                case MenuItem::Kind::Standard:
                    // Standard items are identified by their enum value written as a number,
                    // without a label.
                    out.push_back({title, "standard", std::to_string(static_cast<int>(item.standard))});
                    break;
            }
        }
    return out;
}

std::vector<std::string> standard(const char* menu, StandardItem which) {
    return {menu, "standard", std::to_string(static_cast<int>(which))};
}

TEST(MenuBar, HoldsEveryItemIdAndAcceleratorInOrder) {
    // An empty accelerator means the item has none, and each access key keeps the letter case it
    // has in the label.
    const std::vector<std::vector<std::string>> expected = {
        standard("Quorvane SQL", StandardItem::About),
        {"Quorvane SQL", "Check for Updates...", "sql-updates", "", "U"},
        {"Quorvane SQL", "-"},
        {"Quorvane SQL", "Account...", "sql-account", "", "c"},
        {"Quorvane SQL", "Connect AI Apps...", "sql-connect", "", "p"},
        {"Quorvane SQL", "-"},
        standard("Quorvane SQL", StandardItem::Quit),
        {"File", "New Query Tab", "sql-new-query", "CmdOrCtrl+T", "N"},
        {"File", "Open...", "sql-open", "CmdOrCtrl+O", "O"},
        {"File", "Open SQLite Database...", "sql-open-sqlite", "", "L"},
        {"File", "Open CSV/TSV File...", "sql-open-csv", "", "T"},
        {"File", "Open SQL File...", "sql-open-sql", "", "Q"},
        {"File", "Connect PostgreSQL / MySQL...", "sql-connect-database", "", "P"},
        {"File", "New SQLite Database...", "sql-new", "", "D"},
        {"File", "-"},
        {"File", "Save Query As...", "sql-save", "CmdOrCtrl+S", "S"},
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
        {"Help", "Quorvane SQL Help", "sql-help", "", "H"},
        {"Help", "-"},
        {"Help", "Send Feedback", "sql-feedback", "", "F"},
    };
    auto menus = app::menu_bar("Quorvane SQL");
    EXPECT_EQ(rows(menus), expected);

    std::vector<std::string> titles;
    std::string keys;
    for (const auto& menu : menus) {
        titles.push_back(shown(menu.title).first);
        keys += shown(menu.title).second;
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Quorvane SQL", "File", "Edit", "View", "Window", "Help"}));
    // The titles' keys, in bar order, one per menu.
    EXPECT_EQ(keys, "QFEVWH");
}

// Alt and a menu's key open it, then an item's key chooses it: no two of a menu's items share a
// key (in either letter case), or the key would only move between them.
TEST(MenuBar, AccessKeysAreUniqueWithinEachMenu) {
    for (const auto& menu : app::menu_bar("Quorvane SQL")) {
        std::set<char> seen;
        for (const auto& item : menu.items) {
            if (item.kind != MenuItem::Kind::Item) continue;
            auto key = shown(item.label).second;
            // Every ordinary item must have exactly one key.
            ASSERT_EQ(key.size(), 1u) << item.label << " has no access key";
            // Keys are folded to lower case, so U and u count as the same key.
            EXPECT_TRUE(seen.insert(static_cast<char>(std::tolower(key[0]))).second) << menu.title << ": " << item.label;
        }
    }
}

}  // namespace
