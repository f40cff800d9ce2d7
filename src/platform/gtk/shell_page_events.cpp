// Events to the page, and the page's comings and goings: events wait, in the order they were
// emitted, while no page listens (it is loading, reloading, or coming back after its process
// ended) and reach the page once it says that it does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <utility>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/web_view.hpp"

namespace platform::gtk {

namespace {

// A page process that ends this often this quickly is not coming back by being reloaded.
constexpr std::size_t kCrashesInARow = 3;
constexpr auto kCrashWindow = std::chrono::seconds(60);

}  // namespace

void GtkShell::follow_page() {
    // From the moment a new document replaces the page (the first load, a reload, the one after
    // a crash) until it says it listens, events wait for it. A navigation that ends as a
    // download never replaces the page, so it changes nothing.
    g_signal_connect(window_->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->page_listening_ = false;
                     }),
                     this);
    // WebKit's own finding that the page stopped answering, and that it answers again.
    g_signal_connect(window_->view, "notify::is-web-process-responsive",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
                         static_cast<GtkShell*>(self)->page_hung_.store(!webkit_web_view_get_is_web_process_responsive(view),
                                                                        std::memory_order_release);
                     }),
                     this);
    g_signal_connect(window_->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         static_cast<GtkShell*>(self)->page_process_ended();
                     }),
                     this);
}

std::optional<std::string> GtkShell::emit(std::optional<std::string_view> target, std::string_view event,
                                          std::string_view payload) {
    if (target && !window_exists(*target)) return "window not found: " + std::string(*target);
    if (!window_open_.load(std::memory_order_acquire)) return std::string("no window is open");
    // Numbered here, so events keep the order of their emits whichever thread sent them.
    const auto order = next_event_.fetch_add(1);
    on_main_thread([this, order, event = std::string(event), payload = std::string(payload)]() mutable {
        hand_over(order, std::move(event), std::move(payload));
    });
    return std::nullopt;
}

void GtkShell::hand_over(std::uint64_t order, std::string event, std::string payload) {
    if (!window_) return;  // the approved exit is under way
    if (!page_listening_) {
        waiting_events_.emplace(order, std::pair{std::move(event), std::move(payload)});
        return;
    }
    // A page whose process ended before it took the event leaves it waiting for the page that
    // replaces it.
    deliver_event(window_->view, event, payload, [this, order, event, payload](bool taken) mutable {
        if (!taken && window_) waiting_events_.emplace(order, std::pair{std::move(event), std::move(payload)});
    });
}

void GtkShell::page_listens() {
    page_listening_ = true;
    page_gone_.store(false, std::memory_order_release);
    auto waiting = std::exchange(waiting_events_, {});
    for (auto& [order, event] : waiting) hand_over(order, std::move(event.first), std::move(event.second));
    std::function<void(std::string_view)> listener;
    {
        std::lock_guard lock(ready_mutex_);
        listener = ready_listener_;
    }
    if (listener) listener(context_.window.label);
}

void GtkShell::page_process_ended() {
    if (!window_ || finishing_) return;
    page_listening_ = false;
    page_gone_.store(true, std::memory_order_release);
    page_hung_.store(false, std::memory_order_release);
    if (handlers_.page_gone) handlers_.page_gone(context_.window.label);
    if (crashing_again()) {
        // Reloading would only end the same way; the window stays closable, as no page answers.
        std::cerr << "The page of Quorvane SQL stopped " << kCrashesInARow << " times within a minute; it is not "
                  << "loaded again.\n";
        show_page_failure();
        return;
    }
    // A new page in a new process; the recovery record brings the workspace back.
    load_page();
}

bool GtkShell::crashing_again() {
    const auto now = std::chrono::steady_clock::now();
    page_ends_.push_back(now);
    while (!page_ends_.empty() && now - page_ends_.front() > kCrashWindow) page_ends_.pop_front();
    return page_ends_.size() >= kCrashesInARow;
}

void GtkShell::show_page_failure() {
    GtkWidget* view = GTK_WIDGET(window_->view);
    GtkWidget* message = gtk_label_new(
        "The page of Quorvane SQL keeps stopping, so it is not loaded again. Close the window and start the "
        "app again.");
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_widget_hide(view);
    gtk_box_pack_start(GTK_BOX(gtk_widget_get_parent(view)), message, TRUE, TRUE, 0);
    gtk_widget_show(message);
}

bool GtkShell::page_hung(std::string_view label) {
    return window_exists(label) && page_hung_.load(std::memory_order_acquire);
}

bool GtkShell::page_gone(std::string_view label) {
    return window_exists(label) &&
           (page_gone_.load(std::memory_order_acquire) || page_hung_.load(std::memory_order_acquire));
}

void GtkShell::on_page_ready(std::function<void(std::string_view label)> listener) {
    std::lock_guard lock(ready_mutex_);
    ready_listener_ = std::move(listener);
}

}  // namespace platform::gtk
