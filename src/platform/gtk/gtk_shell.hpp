#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one GtkApplication (single instance under the
// application identifier), the window "main" with the menu bar and the web view.
//
// Each concern of the shell lives in a file of its own: the window's creation
// (shell_window.cpp), the standard menu items (shell_standard_items.cpp), file drags
// (shell_drops.cpp), the page's events and its comings and goings (shell_page_events.cpp), a
// page that stops answering (shell_hung_page.cpp), dialogs (shell_dialogs.cpp), the approved exit (shell_shutdown.cpp) and the start of the
// next release after it (restart.cpp).
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/context.hpp"
#include "platform/desktop.hpp"
#include "platform/gtk/window_state.hpp"
#include "platform/shell.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace platform::gtk {

class GtkShell final : public Shell, public Desktop {
public:
    GtkShell();
    ~GtkShell() override;

    // Opens the display and creates the application from the context; the failure is the
    // display's message.
    common::Status build(app::AppContext context);
    common::Result<int> run(DesktopHandlers handlers) override;

    [[nodiscard]] std::optional<std::string> emit(std::optional<std::string_view> target, std::string_view event,
                                                  std::string_view payload) override;
    DialogAnswer pick_file(const DialogSpec& spec) override;
    bool ask(const Question& question) override;
    common::Status open_url(std::string_view url) override;
    void request_exit(int code) override;
    void request_restart() override;
    void focus_window(std::string_view label) override;
    bool window_exists(std::string_view label) override;
    bool page_gone(std::string_view label) override;
    bool page_hung(std::string_view label) override;
    void on_page_ready(std::function<void(std::string_view label)> listener) override;
    std::optional<std::string> window_title(std::string_view label) override;
    common::Result<std::filesystem::path> executable_path() override;

private:
    struct Window {
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        WindowState state;  // the last normal (not maximized, not full-screen) geometry and the flags
    };

    void activate();
    // Puts the window together from the steps below, in their order.
    common::Status create_window(const SetupOutcome& setup);
    common::Result<WebKitWebView*> create_page_view(const std::filesystem::path& app_dir);
    void lay_out(const std::vector<Menu>& menus);  // the menu bar above the page
    void take_file_drops();
    void ask_before_closing();
    void ask_to_close();  // the close button's and the Close Window item's request
    void follow_page();  // whether a page listens, and a page whose process ended
    void load_page();    // also after the page's process ended
    void on_standard_item(StandardItem which);
    void send_drag_state(std::string_view type, const std::vector<std::filesystem::path>& paths);
    // Main thread: events reach the page once it listens, in the order they were emitted.
    void hand_over(std::uint64_t order, std::string event, std::string payload);
    void page_listens();
    void page_process_ended();
    // Whether the page process keeps ending soon after it started; then no new one is loaded.
    bool crashing_again();
    void show_page_failure();
    // Main thread: a page that does not answer a trivial call in time is taken as hung, so that
    // quitting goes as for a page whose process ended; `again` repeats the request that found it.
    void check_page_answers(std::function<void()> again);
    // Ends the process after the shutdown, with `code`, or by `signal` when one asked for the end.
    [[noreturn]] void finish(int code, int signal = 0);
    void close_down();

    app::AppContext context_;
    DesktopHandlers handlers_;
    GtkApplication* application_ = nullptr;
    std::unique_ptr<Window> window_;
    std::filesystem::path state_file_;
    bool set_up_ = false;
    bool finishing_ = false;  // main thread only
    std::optional<std::string> setup_error_;
    std::atomic<bool> window_open_{false};
    // The page: whether it listens (main thread), whether its process ended and no new page
    // listens yet, the events waiting for it by emit order (main thread).
    bool page_listening_ = false;
    std::atomic<bool> page_gone_{false};
    std::atomic<bool> page_hung_{false};
    bool asking_ = false;  // main thread only
    bool checking_page_ = false;  // main thread only
    std::deque<std::chrono::steady_clock::time_point> page_ends_;  // main thread only, the recent ones
    std::atomic<std::uint64_t> next_event_{0};
    std::map<std::uint64_t, std::pair<std::string, std::string>> waiting_events_;
    std::mutex ready_mutex_;
    std::function<void(std::string_view)> ready_listener_;
    std::atomic<bool> restart_{false};
    struct SignalWatch {
        GtkShell* shell;
        int signal;
    };
    std::array<SignalWatch, 3> signal_watches_;
};

}  // namespace platform::gtk
