#pragma once
// The desktop application's event loop and the handlers the application installs on it.
// Every handler runs on the main thread.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/menu.hpp"

namespace platform {

// What the setup step hands back to the shell before the window is created.
struct SetupOutcome {
    std::filesystem::path app_dir;  // holds the web view's data and the window state
    std::vector<Menu> menu_bar;
};

// The answer to one command from the page, as the JSON envelope the page's script unwraps.
// May be called from any thread, exactly once.
using CommandReply = std::function<void(std::string envelope)>;

struct DesktopHandlers {
    // Runs once when the event loop is ready, before the window exists.
    std::function<common::Result<SetupOutcome>()> setup;
    std::function<void(std::string_view id)> menu;
    // A window asked to close; it stays open whatever the handler does.
    std::function<void(std::string_view label)> close_requested;
    // An exit was asked for with `code`; answers whether it may proceed.
    std::function<bool(int code)> exit_requested;
    std::function<void(std::vector<std::filesystem::path> paths)> dropped;
    // A window's page process ended: that page and what it waited for are gone for good.
    std::function<void(std::string_view label)> page_gone;
    std::function<void(std::string name, std::string args_json, CommandReply reply)> command;
    // Runs once on the approved exit, before the shell saves its own state and the process ends.
    std::function<void()> shutdown;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // Runs the event loop; calls `setup` once when the loop is ready and creates the window
    // only after it succeeded. Answers the exit status, or the setup step's failure, after
    // which no window was created.
    virtual common::Result<int> run(DesktopHandlers handlers) = 0;
};

}  // namespace platform
