/*
 * Stands in for the desktop shell without a display: each call that would show or do something is
 * recorded under one mutex, tests script the answers, and the accessors return what was recorded.
 * emit follows a per-label page state: events for an unloaded page wait in that page's queue until
 * page_ready records and delivers them in order, while events for a ready or untracked page are
 * recorded at once. Listeners are copied under the lock and called after it is released, so a
 * listener may call back into the shell. The changed_ condition variable wakes the threads blocked
 * in pick_file and wait_for_dialogs.
 */
#include "platform/headless/headless_shell.hpp"

#include <algorithm>

#include "common/window_label.hpp"

namespace platform {

// The shell starts with one window, the main window label, so an emit without a target succeeds
// before any set_window call.
HeadlessShell::HeadlessShell(std::filesystem::path executable)
    : executable_(std::move(executable)), windows_{{std::string(common::kMainWindow), "Quorvane SQL"}} {}

// Checks run in this order: a scripted emit error, then an unknown target, then no windows at all.
// The page is looked up by the target, or by the main window label when there is none. A label
// absent from pages_ counts as ready. The queued path moves the record, while the direct path
// copies it into emitted_ and hands the local record to the listener.
std::optional<std::string> HeadlessShell::emit(std::optional<std::string_view> target, std::string_view event,
                                               std::string_view payload) {
    Emitted record{target ? std::optional<std::string>(std::string(*target)) : std::nullopt, std::string(event),
                   std::string(payload)};
    std::function<void(const Emitted&)> listener;
    {
        std::lock_guard lock(mutex_);
        if (emit_error_) return emit_error_;
        if (target && std::ranges::none_of(windows_, [&](const auto& w) { return w.first == *target; }))
            return "window not found: " + std::string(*target);
        if (!target && windows_.empty()) return std::string("no window is open");
        const auto page = pages_.find(target ? *target : common::kMainWindow);
        if (page != pages_.end() && !page->second.ready) {
            page->second.waiting.push_back(std::move(record));
            return std::nullopt;
        }
        emitted_.push_back(record);
        listener = listener_;
    }
    changed_.notify_all();
    if (listener) listener(record);
    return std::nullopt;
}

// A label that was never unloaded is not gone. Only unload sets gone, and only page_ready clears
// it.
bool HeadlessShell::page_gone(std::string_view label) {
    std::lock_guard lock(mutex_);
    const auto page = pages_.find(label);
    return page != pages_.end() && page->second.gone;
}

bool HeadlessShell::page_hung(std::string_view label) {
    std::lock_guard lock(mutex_);
    const auto page = pages_.find(label);
    return page != pages_.end() && page->second.hung;
}

void HeadlessShell::on_page_ready(std::function<void(std::string_view label)> listener) {
    std::lock_guard lock(mutex_);
    ready_listener_ = std::move(listener);
}

// Marks the page not ready so that later emits queue, and creates the page entry on first use.
// gone and hung only accumulate here; page_ready is what resets them. Events already queued are
// kept.
void HeadlessShell::unload(std::string_view label, bool gone, bool hung) {
    std::lock_guard lock(mutex_);
    auto& page = pages_[std::string(label)];
    page.ready = false;
    page.gone = page.gone || gone;
    page.hung = page.hung || hung;
}

void HeadlessShell::reload_page(std::string_view label) { unload(label, false); }

void HeadlessShell::end_page_process(std::string_view label) { unload(label, true); }

// A hung page also counts as gone.
void HeadlessShell::hang_page(std::string_view label) { unload(label, true, true); }

// Under the lock the flags are reset and the queued events are moved into emitted_. Waiters are
// woken next. The emit listener then sees each queued record in emit order, and the ready listener
// runs only after all of them.
void HeadlessShell::page_ready(std::string_view label) {
    std::vector<Emitted> waiting;
    std::function<void(const Emitted&)> listener;
    std::function<void(std::string_view)> ready;
    {
        std::lock_guard lock(mutex_);
        auto& page = pages_[std::string(label)];
        page.ready = true;
        page.gone = false;
        page.hung = false;
        waiting.swap(page.waiting);
        emitted_.insert(emitted_.end(), waiting.begin(), waiting.end());
        listener = listener_;
        ready = ready_listener_;
    }
    changed_.notify_all();
    if (listener)
        for (const auto& record : waiting) listener(record);
    if (ready) ready(label);
}

// Records the request and wakes wait_for_dialogs, then waits with no timeout until queue_answer
// supplies an answer. Answers are taken first in, first out, so a test may queue them before or
// after the call.
DialogAnswer HeadlessShell::pick_file(const DialogSpec& spec) {
    std::unique_lock lock(mutex_);
    dialogs_.push_back(spec);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !answers_.empty(); });
    DialogAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

// Never blocks: with no queued reply the question is refused with false, and queued replies are
// used in order.
bool HeadlessShell::ask(const Question& question) {
    std::lock_guard lock(mutex_);
    questions_.push_back(question);
    if (replies_.empty()) return false;
    const bool accept = replies_.front();
    replies_.pop_front();
    return accept;
}

// The URL is recorded even when a scripted error makes the call fail.
common::Status HeadlessShell::open_url(std::string_view url) {
    std::lock_guard lock(mutex_);
    urls_.emplace_back(url);
    if (open_error_) return common::fail(*open_error_);
    return {};
}

void HeadlessShell::request_exit(int code) {
    {
        std::lock_guard lock(mutex_);
        exits_.push_back(code);
    }
    changed_.notify_all();
}

// A restart also appends exit code 0, so anything watching exit requests sees it as an exit.
void HeadlessShell::request_restart() {
    {
        std::lock_guard lock(mutex_);
        restart_ = true;
        exits_.push_back(0);
    }
    changed_.notify_all();
}

void HeadlessShell::focus_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    focused_.emplace_back(label);
}

bool HeadlessShell::window_exists(std::string_view label) {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(windows_, [&](const auto& w) { return w.first == label; });
}

std::optional<std::string> HeadlessShell::window_title(std::string_view label) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, title] : windows_)
        if (name == label) return title;
    return std::nullopt;
}

// An empty path given to the constructor makes this fail.
common::Result<std::filesystem::path> HeadlessShell::executable_path() {
    if (executable_.empty()) return common::fail("The executable path is not known.");
    return executable_;
}

void HeadlessShell::queue_reply(bool accept) {
    std::lock_guard lock(mutex_);
    replies_.push_back(accept);
}

void HeadlessShell::queue_answer(DialogAnswer answer) {
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    changed_.notify_all();
}

void HeadlessShell::on_emit(std::function<void(const Emitted&)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void HeadlessShell::fail_emits(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    emit_error_ = std::move(error);
}

void HeadlessShell::fail_open_urls(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    open_error_ = std::move(error);
}

// Replaces the title when the label exists and appends otherwise, so each label appears at most
// once.
void HeadlessShell::set_window(std::string label, std::string title) {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_)
        if (w.first == label) {
            w.second = std::move(title);
            return;
        }
    windows_.emplace_back(std::move(label), std::move(title));
}

// Also drops the page state. Events queued for that label are discarded, and a window added again
// later starts as ready.
void HeadlessShell::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.first == label; });
    if (const auto page = pages_.find(label); page != pages_.end()) pages_.erase(page);
}

// Counts every dialog requested so far, not only those requested after this call.
void HeadlessShell::wait_for_dialogs(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return dialogs_.size() >= count; });
}

// Each accessor returns a copy taken under the lock, so a caller can read it while other threads
// keep recording.
std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<DialogSpec> HeadlessShell::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

std::vector<Question> HeadlessShell::questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
}

std::vector<int> HeadlessShell::exit_requests() const {
    std::lock_guard lock(mutex_);
    return exits_;
}

bool HeadlessShell::restart_requested() const {
    std::lock_guard lock(mutex_);
    return restart_;
}

std::vector<std::string> HeadlessShell::focused() const {
    std::lock_guard lock(mutex_);
    return focused_;
}

std::vector<std::string> HeadlessShell::opened_urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

}  // namespace platform
