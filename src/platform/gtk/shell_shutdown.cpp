// The approved exit: the application's shutdown, then the window's state, the window itself and
// the page's last storage writes, then the end of the process (and the restart an update asked
// for).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>

#include "common/signal_end.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/restart.hpp"
#include "platform/gtk/web_view.hpp"

namespace platform::gtk {

void GtkShell::request_exit(int code) {
    on_main_thread([this, code] {
        // Shutting down runs the main loop while the page's web process settles; an exit
        // request queued meanwhile must not start a second shutdown (or a second restart).
        if (finishing_) return;
        if (handlers_.exit_requested(code)) finish(code);
        else check_page_answers([this, code] { request_exit(code); });
    });
}

void GtkShell::request_restart() {
    restart_.store(true, std::memory_order_release);
    request_exit(0);
}

void GtkShell::finish(int code, int signal) {
    finishing_ = true;
    // Whatever fails on the way out, the approved exit still happens.
    try {
        close_down();
    } catch (const std::exception& error) {
        std::cerr << "Could not shut down cleanly: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "Could not shut down cleanly.\n";
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (signal) common::end_by_signal(signal);
    ::_exit(code);
}

void GtkShell::close_down() {
    if (handlers_.shutdown) handlers_.shutdown();
    if (window_) {
        auto state = window_->state;
        state.visible = gtk_widget_get_visible(window_->window);
        state.decorated = gtk_window_get_decorated(GTK_WINDOW(window_->window));
        if (auto saved = save_window_state(state_file_, context_.window.label, state); !saved)
            std::cerr << "Could not save the window state: " << saved.error() << "\n";
        // A hung page's process would not end with its window (a stopped one never would).
        if (page_hung_.load(std::memory_order_acquire)) webkit_web_view_terminate_web_process(window_->view);
        // The page's last writes to its storage must reach disk before this process ends.
        window_open_.store(false, std::memory_order_release);
        gtk_widget_destroy(window_->window);
        window_.reset();
        settle_web_processes(std::chrono::seconds(3));
    }
    if (restart_.load(std::memory_order_acquire)) {
        if (auto executable = executable_path()) start_after_exit(*executable);
        else std::cerr << "Could not restart Quorvane SQL: " << executable.error() << "\n";
    }
}

}  // namespace platform::gtk
