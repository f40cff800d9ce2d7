// A page that stops answering (a script or a render that never ends, a stopped process) must not
// keep the user from quitting: when a close or an exit request finds the page silent for a few
// seconds, it is taken as hung, and the request goes again as for a page whose process ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/gtk_shell.hpp"

namespace platform::gtk {

namespace {

constexpr guint kAnswerPatienceMs = 5000;

struct PageCheck {
    std::function<void()> on_silence;
    std::function<void()> on_answer;
    bool answered = false;
    bool silent = false;
};

}  // namespace

void GtkShell::check_page_answers(std::function<void()> again) {
    if (!window_ || checking_page_ || page_gone(context_.window.label)) return;
    checking_page_ = true;
    auto check = std::make_shared<PageCheck>();
    check->on_silence = [this, again = std::move(again)] {
        checking_page_ = false;
        if (!window_ || finishing_) return;
        page_hung_.store(true, std::memory_order_release);
        again();
    };
    check->on_answer = [this] {
        checking_page_ = false;
        page_hung_.store(false, std::memory_order_release);
    };
    webkit_web_view_call_async_javascript_function(
        window_->view, "return true;", -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<PageCheck>> check(static_cast<std::shared_ptr<PageCheck>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            const bool answered = value != nullptr;
            if (value) g_object_unref(value);
            g_clear_error(&error);
            (*check)->answered = true;
            // A page that answers late is no longer taken as hung.
            if (answered || !(*check)->silent) (*check)->on_answer();
        },
        new std::shared_ptr<PageCheck>(check));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kAnswerPatienceMs,
        [](gpointer data) -> gboolean {
            auto& check = *static_cast<std::shared_ptr<PageCheck>*>(data);
            if (!check->answered) {
                check->silent = true;
                check->on_silence();
            }
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<PageCheck>(check), [](gpointer data) { delete static_cast<std::shared_ptr<PageCheck>*>(data); });
}

}  // namespace platform::gtk
