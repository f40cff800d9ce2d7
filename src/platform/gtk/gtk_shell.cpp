#include "platform/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <utility>

#include "common/paths.hpp"
#include "platform/gtk/main_thread.hpp"

namespace platform::gtk {

namespace {

// Names the display that could not be opened, or says that none was given.
std::string display_failure() {
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"})
        if (const char* display = g_getenv(variable); display && *display)
            return std::string("cannot open display: ") + display;
    return "cannot open display: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

}  // namespace

GtkShell::GtkShell() : signal_watches_{{{this, SIGTERM}, {this, SIGINT}, {this, SIGHUP}}} {}

GtkShell::~GtkShell() {
    if (application_) g_object_unref(application_);
}

common::Status GtkShell::build(app::AppContext context) {
    context_ = std::move(context);
    // One thread per blocking task may wait on the main loop; GTK itself stays on this thread.
    if (!gtk_init_check(nullptr, nullptr)) return common::fail(display_failure());
    g_set_application_name(context_.identity.product_name.c_str());
    application_ = gtk_application_new(context_.identity.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                         static_cast<GtkShell*>(self)->activate();
                     }),
                     this);
    return {};
}

common::Result<int> GtkShell::run(DesktopHandlers handlers) {
    handlers_ = std::move(handlers);
    // Arguments are not handed on: a second start only raises the running window.
    char* argv[] = {const_cast<char*>(context_.identity.product_name.c_str()), nullptr};
    // A logout, a closed terminal, Ctrl+C or a service manager ends the program as quitting
    // does, so its remote sessions and tunnels end with it. Nobody is left to approve the quit.
    for (auto& watch : signal_watches_)
        g_unix_signal_add(watch.signal, +[](gpointer data) -> gboolean {
            auto* watch = static_cast<SignalWatch*>(data);
            if (!watch->shell->finishing_) watch->shell->finish(0, watch->signal);
            return G_SOURCE_CONTINUE;
        }, &watch);
    int status = g_application_run(G_APPLICATION(application_), 1, argv);
    if (setup_error_) return common::fail(*setup_error_);
    return status;
}

void GtkShell::activate() {
    if (set_up_) {
        if (window_) gtk_window_present(GTK_WINDOW(window_->window));
        return;
    }
    set_up_ = true;
    auto setup = handlers_.setup();
    auto made = setup ? create_window(*setup) : common::Status(common::fail(setup.error()));
    if (!made) {
        setup_error_ = made.error();
        g_application_quit(G_APPLICATION(application_));
    }
}

common::Status GtkShell::open_url(std::string_view url) {
    common::Status status;
    on_main_thread_and_wait([&] {
        std::string text(url);
        GError* error = nullptr;
        // The default handler for the address's scheme; never a shell command line.
        if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
            status = common::fail(error ? error->message : "no application opens " + text);
            if (error) g_error_free(error);
        }
    });
    return status;
}

void GtkShell::focus_window(std::string_view label) {
    if (!window_exists(label)) return;
    on_main_thread([this] {
        if (window_) gtk_window_present(GTK_WINDOW(window_->window));
    });
}

bool GtkShell::window_exists(std::string_view label) {
    return label == context_.window.label && window_open_.load(std::memory_order_acquire);
}

std::optional<std::string> GtkShell::window_title(std::string_view label) {
    if (!window_exists(label)) return std::nullopt;
    return context_.window.title;
}

common::Result<std::filesystem::path> GtkShell::executable_path() { return common::current_executable(); }

}  // namespace platform::gtk
