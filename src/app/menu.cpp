#include "app/menu.hpp"

#include <string>

namespace app {

std::vector<platform::Menu> menu_bar(std::string_view product_name) {
    using platform::MenuItem;
    using platform::StandardItem;
    const auto item = MenuItem::item;
    const auto separator = MenuItem::separator;
    const auto standard = MenuItem::standard_item;
    // The macOS application services (Services, Hide, Hide Others, Show All) have no
    // counterpart on this desktop and are left out.
    return {
        {std::string(product_name),
         {standard(StandardItem::About), item("Check for Updates...", "sql-updates", ""), separator(),
          item("Account...", "sql-account", ""), item("Connect AI Apps...", "sql-connect", ""), separator(),
          standard(StandardItem::Quit)}},
        {"File",
         {item("New Query Tab", "sql-new-query", "CmdOrCtrl+T"), item("Open...", "sql-open", "CmdOrCtrl+O"),
          item("Open SQLite Database...", "sql-open-sqlite", ""), item("Open CSV/TSV File...", "sql-open-csv", ""),
          item("Open SQL File...", "sql-open-sql", ""),
          item("Connect PostgreSQL / MySQL...", "sql-connect-database", ""), item("New SQLite Database...", "sql-new", ""),
          separator(), item("Save Query As...", "sql-save", "CmdOrCtrl+S"), separator(),
          standard(StandardItem::CloseWindow)}},
        {"Edit",
         {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(), standard(StandardItem::Cut),
          standard(StandardItem::Copy), standard(StandardItem::Paste), standard(StandardItem::SelectAll)}},
        {"View", {standard(StandardItem::FullScreen)}},
        {"Window", {standard(StandardItem::Minimize), standard(StandardItem::Maximize)}},
        {"Help", {item("Quorvane SQL Help", "sql-help", ""), separator(), item("Send Feedback", "sql-feedback", "")}},
    };
}

}  // namespace app
