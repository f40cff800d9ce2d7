// The parts of the GTK shell that need no display.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/gtk/context_menu.hpp"
#include "platform/gtk/drop.hpp"
#include "platform/gtk/file_dialog.hpp"
#include "platform/gtk/menu_bar.hpp"
#include "platform/gtk/page_download.hpp"
#include "platform/gtk/window_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::gtk;

TEST(UriList, LocalFilesInOrderWithoutCommentsOrForeignUris) {
    // Only file URIs with no host or localhost survive, percent-decoded to raw bytes and kept in
    // input order. Comment lines, blank lines, other schemes and other hosts are dropped.
    auto paths = parse_uri_list(
        "# dragged from the file manager\r\n"
        "file:///home/ann/data.csv\r\n"
        "file:///home/ann/My%20Files/caf%C3%A9.sqlite\r\n"
        "\r\n"
        "https://example.com/remote.csv\r\n"
        "file://localhost/tmp/local.sql\r\n"
        "file://otherhost/tmp/far.sql\r\n"
        "file:///tmp/last-without-crlf.tsv");
    std::vector<fs::path> expected = {"/home/ann/data.csv", "/home/ann/My Files/caf\xc3\xa9.sqlite", "/tmp/local.sql",
                                      "/tmp/last-without-crlf.tsv"};
    EXPECT_EQ(paths, expected);
    // Bare LF line ends and a missing final line end are accepted too.
    EXPECT_EQ(parse_uri_list("file:///a\nfile:///b\n"), (std::vector<fs::path>{"/a", "/b"}));
    EXPECT_TRUE(parse_uri_list("").empty());
    EXPECT_TRUE(parse_uri_list("#only a comment\r\n").empty());
}

TEST(ContextMenu, NothingThatNavigatesAndNothingEmptyIsShown) {
    struct Case {
        const char* name;
        std::vector<WebKitContextMenuAction> items;  // NO_ACTION stands for a separator
        std::vector<WebKitContextMenuAction> left;
        bool shown;
    };
    const auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
    const Case cases[] = {
        {"page background",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {},
         false},
        {"only separators left", {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, sep, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK}, {sep}, false},
        {"editor text",
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, sep,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, sep},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebKitContextMenu* menu = webkit_context_menu_new();
        // Separators are built separately because they have no stock action.
        for (auto action : c.items)
            webkit_context_menu_append(menu, action == sep ? webkit_context_menu_item_new_separator()
                                                           : webkit_context_menu_item_new_from_stock_action(action));
        // without_navigation strips navigation items in place and returns whether anything besides
        // separators remains to show.
        EXPECT_EQ(without_navigation(menu), c.shown);
        std::vector<WebKitContextMenuAction> left;
        for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(at->data);
            left.push_back(webkit_context_menu_item_is_separator(item) ? sep
                                                                       : webkit_context_menu_item_get_stock_action(item));
        }
        // The separator before the removed Reload stays; a menu is hidden only when nothing but
        // separators is left.
        EXPECT_EQ(left, c.left);
        // The test owns the menu it created and releases it.
        g_object_unref(menu);
    }
}

TEST(PageDownloads, OnlyBlobsOfTheAppOrigin) {
    struct Case {
        const char* uri;
        bool saved;
    } cases[] = {
        {"blob:qvsql://app/6d1c2a8e-3f0b-4c55-9a77-0e2f4b1d9c10", true},
        {"qvsql://app/index.html", false},                 // the page itself is navigated to, not saved
        {"blob:qvsql://application/6d1c2a8e", false},      // another host with our name as its start
        {"blob:qvsql://app", false},
        {"blob:https://example.com/6d1c2a8e", false},
        {"blob:null/6d1c2a8e", false},
        {"https://example.com/file.json", false},
        {"data:application/json,{}", false},
        {nullptr, false},
    };
    // page_blob accepts only blob URIs whose origin is exactly the app scheme and host with a path
    // after it; a null URI is refused.
    for (const auto& c : cases) EXPECT_EQ(page_blob(c.uri), c.saved) << (c.uri ? c.uri : "(null)");
}

TEST(Accelerators, CmdOrCtrlIsControl) {
    // CmdOrCtrl becomes <Primary>, other modifiers get their GTK names and the key is lowercased;
    // plain keys and empty input pass through unchanged.
    EXPECT_EQ(gtk_accelerator("CmdOrCtrl+T"), "<Primary>t");
    EXPECT_EQ(gtk_accelerator("CmdOrCtrl+Shift+S"), "<Primary><Shift>s");
    EXPECT_EQ(gtk_accelerator("F11"), "F11");
    EXPECT_EQ(gtk_accelerator(""), "");
}

TEST(FileFilters, ExtensionsMatchInAnyLetterCase) {
    // Each letter becomes a two-case bracket class and digits stay as they are, giving a glob that
    // matches any letter case.
    EXPECT_EQ(extension_pattern("csv"), "*.[cC][sS][vV]");
    EXPECT_EQ(extension_pattern("sqlite3"), "*.[sS][qQ][lL][iI][tT][eE]3");
}

class WindowStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process id keeps concurrent runs apart, and TearDown removes it.
        dir_ = fs::temp_directory_path() / ("qvsql-window-state-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path file() const { return dir_ / ".window-state.json"; }
    fs::path dir_;
};

TEST_F(WindowStateFile, SavesAndLoadsAllSixFlagsPerWindow) {
    // The fields are width, height, x and y, then the flags in the order the checks below read
    // them: maximized, visible, decorated, fullscreen.
    WindowState state{1200, 800, 30, 40, true, true, true, false};
    ASSERT_TRUE(save_window_state(file(), "main", state));
    // A second key in the same file shows that saves merge entries per window name.
    ASSERT_TRUE(save_window_state(file(), "other", WindowState{1000, 700, {}, {}}));
    auto loaded = load_window_state(file(), "main");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width, 1200);
    EXPECT_EQ(loaded->height, 800);
    EXPECT_EQ(loaded->x, 30);
    EXPECT_EQ(loaded->y, 40);
    EXPECT_TRUE(loaded->maximized);
    EXPECT_TRUE(loaded->visible);
    EXPECT_TRUE(loaded->decorated);
    EXPECT_FALSE(loaded->fullscreen);
    EXPECT_TRUE(load_window_state(file(), "other"));
    // Saving goes through a temporary file, which is gone afterwards.
    EXPECT_FALSE(fs::exists(dir_ / ".window-state.json.tmp"));

    // Without a position (as under Wayland) none is stored.
    ASSERT_TRUE(save_window_state(file(), "main", WindowState{1000, 700, {}, {}}));
    // Saving without x and y drops the old position for that window.
    EXPECT_FALSE(load_window_state(file(), "main")->x);
}

TEST_F(WindowStateFile, BrokenOrMissingStateRestoresNothing) {
    EXPECT_FALSE(load_window_state(file(), "main"));
    // Wrong types, a non-object entry and a width beyond int range all count as broken.
    for (const char* text : {"", "not json", "[]", R"({"main":[]})", R"({"main":{"width":"wide","height":9}})",
                             R"({"main":{"width":99999999999,"height":900}})"}) {
        std::ofstream(file(), std::ios::trunc) << text;
        EXPECT_FALSE(load_window_state(file(), "main")) << text;
    }
    // Past a mebibyte the file is not read; the next save starts it afresh.
    const std::string main_entry = R"({"main":{"width":1000,"height":700},"pad":")";
    // The padding pushes the file past 1 MiB, so even its valid main entry is ignored.
    std::ofstream(file(), std::ios::trunc) << main_entry << std::string(1 << 20, 'p') << "\"}";
    EXPECT_FALSE(load_window_state(file(), "main"));
    ASSERT_TRUE(save_window_state(file(), "other", WindowState{900, 600, {}, {}}));
    // Under 200 bytes shows the save began from an empty object rather than rewriting the padding.
    EXPECT_LT(fs::file_size(file()), 200u);
    EXPECT_TRUE(load_window_state(file(), "other"));
    // A FIFO in its place is refused, not waited on.
    fs::remove(file());
    // A FIFO with no writer would block an ordinary read.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_FALSE(load_window_state(file(), "main"));
}

// Nested past the cap every reader shares, the file is unreadable like a broken one; saving
// starts it afresh instead of writing the nesting back.
TEST_F(WindowStateFile, NestingPastTheCapIsUnreadableAndSavedAfresh) {
    // The main entry is valid, but the 200,000 levels of nesting after it exceed the depth cap.
    const std::size_t depth = 200'000;
    std::ofstream(file(), std::ios::trunc) << R"({"main":{"width":1000,"height":700},"other":)" << std::string(depth, '[')
                                           << std::string(depth, ']') << "}";
    EXPECT_FALSE(load_window_state(file(), "main"));
    ASSERT_TRUE(save_window_state(file(), "main", WindowState{900, 600, {}, {}}));
    // The rewritten file holds only the new entry.
    EXPECT_LT(fs::file_size(file()), 200u);
    EXPECT_EQ(load_window_state(file(), "main")->width, 900);
}

TEST(WindowRestore, NeverAnInvisibleUndecoratedTinyOrOffScreenWindow) {
    // Two monitors side by side; the second spans x 1920 to 3200.
    const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    auto restore = [&](WindowState state, bool can_position = true) {
        // 900 by 620 is the smallest size that gets restored.
        return decide_restore(state, 900, 620, monitors, can_position);
    };
    auto normal = restore({1200, 800, 100, 50});
    EXPECT_EQ(normal.size, std::pair(1200, 800));
    EXPECT_EQ(normal.position, std::pair(100, 50));

    // x 2500 lies within the second monitor.
    EXPECT_EQ(restore({1200, 800, 2500, 100}).position, std::pair(2500, 100));  // on the second monitor
    EXPECT_FALSE(restore({1200, 800, 5000, 100}).position);                     // off every monitor
    // A 1200-wide window at x -1200 has its right edge at 0, overlapping no monitor.
    EXPECT_FALSE(restore({1200, 800, -1200, 0}).position);                      // just left of the screen
    // Without positioning support the size is still restored.
    EXPECT_FALSE(restore({1200, 800, 100, 50}, false).position);                // the display places windows
    EXPECT_TRUE(restore({1200, 800, 100, 50}, false).size);

    // Width 899 is one below the minimum, so neither size nor position is restored.
    auto tiny = restore({899, 800, 100, 50});
    EXPECT_FALSE(tiny.size);
    EXPECT_FALSE(tiny.position);

    // A window saved hidden restores nothing, flags included.
    WindowState hidden{1200, 800, 100, 50, true, false, true, true};
    auto nothing = restore(hidden);
    EXPECT_FALSE(nothing.size || nothing.position || nothing.maximized || nothing.fullscreen);
    // An undecorated window loses its size.
    WindowState bare{1200, 800, 100, 50, true, true, false, false};
    EXPECT_FALSE(restore(bare).size);

    // With no stored position, the maximized and fullscreen flags still come back.
    WindowState big{1200, 800, std::nullopt, std::nullopt, true, true, true, true};
    auto flags = restore(big);
    EXPECT_TRUE(flags.maximized);
    EXPECT_TRUE(flags.fullscreen);
}

}  // namespace
