#pragma once
// The only door to desktop facilities (events to the page, file dialogs, links, exit, windows).
// Every method may be called from any thread; `pick_file` blocks and is called from pool threads
// only, never from the main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace platform {

struct DialogSpec {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string title;
    std::string default_name;  // save dialogs only; "" for none
    std::string filter_name;   // "" for no filter (any file)
    std::vector<std::string> extensions;  // without dots, in display order; matched case-insensitively
};

// What the user chose: nothing, a file-system path, or a file URL (some dialogs hand out URLs).
struct DialogAnswer {
    enum class Kind { Cancelled, Path, Uri };
    Kind kind = Kind::Cancelled;
    std::string value;  // the path's bytes or the URL text

    static DialogAnswer cancelled() { return {}; }
    static DialogAnswer path(std::string p) { return {Kind::Path, std::move(p)}; }
    static DialogAnswer uri(std::string u) { return {Kind::Uri, std::move(u)}; }
};

// A yes-or-no question over the window; `accept` and `decline` label its two buttons.
struct Question {
    std::string title;
    std::string text;
    std::string accept;
    std::string decline;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Sends `event` with `payload` (JSON text, "null" for none) to the window labelled `target`,
    // or to every listener when `target` is empty. While a window's page has not said that it
    // listens (it is loading, reloading, or coming back after its process ended), its events
    // wait and reach the page in order once it has. Answers the error text when no window
    // can receive the event.
    [[nodiscard]] virtual std::optional<std::string> emit(std::optional<std::string_view> target,
                                                          std::string_view event, std::string_view payload) = 0;

    // True while nobody can answer that window's questions: from the end of its page process
    // until a new page has said that it listens, and while its page does not respond.
    virtual bool page_gone(std::string_view label) = 0;
    // True while that window's page is loaded but does not respond (a script or a render that
    // never ends, a stopped process): unlike a page whose process ended, it may never answer.
    virtual bool page_hung(std::string_view label) = 0;
    // Called with the window's label each time its page says that it listens (the first load and
    // every later one), after the events that waited for it were handed over. One listener;
    // it runs on the main thread and may emit.
    virtual void on_page_ready(std::function<void(std::string_view label)> listener) = 0;

    // Shows a native file dialog and waits for the user's answer.
    virtual DialogAnswer pick_file(const DialogSpec& spec) = 0;
    // Asks `question` in a native dialog over the main window and waits for the answer: true for
    // `accept`. Main thread only; false at once while another question is showing.
    virtual bool ask(const Question& question) = 0;

    // Hands the URL to the system's default handler; the failure is the opener's message.
    virtual common::Status open_url(std::string_view url) = 0;

    // Asks the event loop to exit with `code`; the run-event handler decides whether it may.
    virtual void request_exit(int code) = 0;
    // Marks the application to be started again once it has exited, then requests an exit.
    virtual void request_restart() = 0;

    virtual void focus_window(std::string_view label) = 0;
    virtual bool window_exists(std::string_view label) = 0;
    virtual std::optional<std::string> window_title(std::string_view label) = 0;

    virtual common::Result<std::filesystem::path> executable_path() = 0;
};

}  // namespace platform
