#pragma once
// A shell without a display: it records what the program asks of the desktop and answers file
// dialogs from a queue, so commands, events and the quit protocol run in tests and the test host.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/shell.hpp"

namespace platform {

class HeadlessShell final : public Shell {
public:
    struct Emitted {
        std::optional<std::string> target;  // empty: every listener
        std::string event;
        std::string payload;
    };

    explicit HeadlessShell(std::filesystem::path executable = {});

    // An event waits while its window's page is not ready (a broadcast waits for the page of the
    // window "main") and is recorded when it is handed over.
    [[nodiscard]] std::optional<std::string> emit(std::optional<std::string_view> target, std::string_view event,
                                                  std::string_view payload) override;
    bool page_gone(std::string_view label) override;
    bool page_hung(std::string_view label) override;
    void on_page_ready(std::function<void(std::string_view label)> listener) override;
    // Records the dialog, then waits until an answer is queued: like a real dialog, it holds
    // its thread until someone answers.
    DialogAnswer pick_file(const DialogSpec& spec) override;
    // Records the question and answers the next queued reply; with none queued, the user is
    // taken to have declined, so nothing waits on the caller's thread.
    bool ask(const Question& question) override;
    common::Status open_url(std::string_view url) override;
    void request_exit(int code) override;
    void request_restart() override;
    void focus_window(std::string_view label) override;
    bool window_exists(std::string_view label) override;
    std::optional<std::string> window_title(std::string_view label) override;
    common::Result<std::filesystem::path> executable_path() override;

    // Test controls.
    void queue_answer(DialogAnswer answer);
    void queue_reply(bool accept);
    // Called (outside the shell's lock) for every event emitted after it is set.
    void on_emit(std::function<void(const Emitted&)> listener);
    // While set, every emit fails with this text.
    void fail_emits(std::optional<std::string> error);
    // While set, every URL is still recorded but opening it fails with this text.
    void fail_open_urls(std::optional<std::string> error);
    // The window set starts with "main" titled "Quorvane SQL".
    void set_window(std::string label, std::string title);
    void remove_window(std::string_view label);
    // Pages start ready. A reload makes the window's events wait; the end of its process also
    // makes the page gone; `page_ready` hands the waiting events over in order, then calls the
    // ready listener.
    void reload_page(std::string_view label);
    void end_page_process(std::string_view label);
    // The page stops responding (it is also gone) until `page_ready`.
    void hang_page(std::string_view label);
    void page_ready(std::string_view label);
    // Blocks until `count` dialogs have been shown in all.
    void wait_for_dialogs(std::size_t count);

    std::vector<Emitted> emitted() const;
    std::vector<DialogSpec> dialogs() const;
    std::vector<Question> questions() const;
    std::vector<int> exit_requests() const;
    bool restart_requested() const;
    std::vector<std::string> focused() const;
    // Every URL the program asked to open, in order, whether or not opening it failed.
    std::vector<std::string> opened_urls() const;

private:
    struct Page {
        bool ready = true;
        bool gone = false;
        bool hung = false;
        std::vector<Emitted> waiting;
    };
    void unload(std::string_view label, bool gone, bool hung = false);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::filesystem::path executable_;
    std::vector<Emitted> emitted_;
    std::function<void(const Emitted&)> listener_;
    std::optional<std::string> emit_error_;
    std::optional<std::string> open_error_;
    std::deque<DialogAnswer> answers_;
    std::vector<DialogSpec> dialogs_;
    std::deque<bool> replies_;
    std::vector<Question> questions_;
    std::vector<int> exits_;
    bool restart_ = false;
    std::vector<std::string> focused_;
    std::vector<std::string> urls_;
    std::vector<std::pair<std::string, std::string>> windows_;
    std::map<std::string, Page, std::less<>> pages_;  // only pages that were ever not ready
    std::function<void(std::string_view)> ready_listener_;
};

}  // namespace platform
