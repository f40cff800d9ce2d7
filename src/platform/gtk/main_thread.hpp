#pragma once
// Hops onto the GTK main thread, where every widget and web-view call must happen.
#include <functional>

namespace platform::gtk {

// Runs `work` on the main thread: at once when called there, otherwise from the main loop.
void on_main_thread(std::function<void()> work);
// Runs `work` on the main thread and waits for it to finish.
void on_main_thread_and_wait(std::function<void()> work);

}  // namespace platform::gtk
