/*
 * Moves work onto the GLib default main context, either queued or waited for.
 */
#include "platform/gtk/main_thread.hpp"

#include <glib.h>

#include <future>

namespace platform::gtk {

void on_main_thread(std::function<void()> work) {
    // A heap copy owned by the source; the destroy notify deletes it after it runs.
    auto* job = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void on_main_thread_and_wait(std::function<void()> work) {
    // On the main thread the work runs inline, since queuing and waiting there would block the
    // loop that must run it.
    if (g_main_context_is_owner(g_main_context_default())) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // The references to `work` and `done` stay valid because this frame waits until the work ends.
    on_main_thread([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

}  // namespace platform::gtk
