/*
 * Builds the menu bar as plain data: six menus, each a title with its entries. Ordinary entries
 * carry a label, the id the page receives, and an accelerator, which is empty for none. Standard
 * entries leave their label and behaviour to the platform, and separators only divide groups.
 */
#include "app/menu.hpp"

#include <string>

namespace app {

// The product name follows an underscore, so its first letter becomes the access key: "Quorvane"
// gives Alt+Q.
std::vector<platform::Menu> menu_bar(std::string_view product_name) {
    using platform::MenuItem;
    using platform::StandardItem;
    // The three factories get short local names so each entry reads as one call in the nested
    // initializer below.
    const auto item = MenuItem::item;
    const auto separator = MenuItem::separator;
    const auto standard = MenuItem::standard_item;
    // The macOS application services (Services, Hide, Hide Others, Show All) have no
    // counterpart on this desktop and are left out.
    return {
        {"_" + std::string(product_name),
         {standard(StandardItem::About), item("Check for _Updates...", "sql-updates", ""), separator(),
          item("A_ccount...", "sql-account", ""), item("Connect AI A_pps...", "sql-connect", ""), separator(),
          standard(StandardItem::Quit)}},
        {"_File",
         {item("_New Query Tab", "sql-new-query", "CmdOrCtrl+T"), item("_Open...", "sql-open", "CmdOrCtrl+O"),
          item("Open SQ_Lite Database...", "sql-open-sqlite", ""), item("Open CSV/_TSV File...", "sql-open-csv", ""),
          item("Open S_QL File...", "sql-open-sql", ""),
          item("Connect _PostgreSQL / MySQL...", "sql-connect-database", ""), item("New SQLite _Database...", "sql-new", ""),
          separator(), item("_Save Query As...", "sql-save", "CmdOrCtrl+S"), separator(),
          standard(StandardItem::CloseWindow)}},
        {"_Edit",
         {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(), standard(StandardItem::Cut),
          standard(StandardItem::Copy), standard(StandardItem::Paste), standard(StandardItem::SelectAll)}},
        {"_View", {standard(StandardItem::FullScreen)}},
        {"_Window", {standard(StandardItem::Minimize), standard(StandardItem::Maximize)}},
        {"_Help", {item("Quorvane SQL _Help", "sql-help", ""), separator(), item("Send _Feedback", "sql-feedback", "")}},
    };
}

}  // namespace app
