#include "platform/gtk/gtk_shell.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <utility>

#include "common/json_writer.hpp"
#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/signal_end.hpp"
#include "platform/gtk/drop.hpp"
#include "platform/gtk/file_dialog.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/menu_bar.hpp"
#include "platform/gtk/web_view.hpp"
#include "platform/gtk/window_geometry.hpp"
#include "platform/gtk/window_state.hpp"

namespace platform::gtk {

namespace {

constexpr const char* kWindowStateFile = ".window-state.json";
constexpr const char* kDragDropEvent = "qvsql://drag-drop";

// Starts `executable` once this process has gone: the child waits for the end of a pipe whose
// only writer is this process, so the single-instance name is free when the new one starts.
void start_after_exit(const std::filesystem::path& executable) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::cerr << "Could not restart Quorvane SQL: " << common::last_os_error() << "\n";
        return;
    }
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};
    pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::close(fds[1]);
        ::setsid();
        if (fds[0] > 3) ::close_range(3, fds[0] - 1, 0);
        ::close_range(fds[0] + 1, ~0U, 0);
        char byte;
        while (::read(fds[0], &byte, 1) != 0) {
        }
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    if (child < 0) std::cerr << "Could not restart Quorvane SQL: " << common::last_os_error() << "\n";
    ::close(fds[0]);  // the write end closes when this process ends
}

}  // namespace

struct GtkShell::Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowState state;  // the last normal (not maximized, not full-screen) geometry and the flags
};

GtkShell::GtkShell() : signal_watches_{{{this, SIGTERM}, {this, SIGINT}, {this, SIGHUP}}} {}

GtkShell::~GtkShell() {
    if (application_) g_object_unref(application_);
}

common::Status GtkShell::build(app::AppContext context) {
    context_ = std::move(context);
    // One thread per blocking task may wait on the main loop; GTK itself stays on this thread.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("WAYLAND_DISPLAY") ? g_getenv("WAYLAND_DISPLAY") : g_getenv("DISPLAY");
        return common::fail(std::string("cannot open display: ") + (display ? display : ""));
    }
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

common::Status GtkShell::create_window(const SetupOutcome& setup) {
    const auto& config = context_.window;
    state_file_ = setup.app_dir / kWindowStateFile;
    auto view = create_page_view(setup.app_dir);
    if (!view) return common::fail(view.error());

    window_ = std::make_unique<Window>();
    window_->view = *view;
    window_->window = gtk_application_window_new(application_);
    gtk_window_set_title(GTK_WINDOW(window_->window), config.title.c_str());
    set_configured_size(GTK_WINDOW(window_->window), config, window_->state);
    lay_out(setup.menu_bar);
    take_file_drops();
    ask_before_closing();
    follow_geometry(window_->window, &window_->state);
    if (auto saved = load_window_state(state_file_, config.label))
        restore_geometry(window_->window, *saved, config, window_->state);
    follow_page();

    load_page();
    gtk_widget_show_all(window_->window);
    gtk_widget_grab_focus(GTK_WIDGET(window_->view));
    window_open_.store(true, std::memory_order_release);
    return {};
}

common::Result<WebKitWebView*> GtkShell::create_page_view(const std::filesystem::path& app_dir) {
    auto files = context_.files;
    return create_web_view({
        .data_dir = app_dir / "webview",
        .version = context_.identity.version,
        .background_throttling = context_.window.background_throttling,
        .serve = [files](std::string_view path) { return app::resolve_asset(files, path); },
        .command = handlers_.command,
        .ready = [this] { page_listens(); },
    });
}

void GtkShell::lay_out(const std::vector<Menu>& menus) {
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_->window), accelerators);
    GtkWidget* bar = build_menu_bar(menus, accelerators,
                                    {.item = [this](std::string_view id) { handlers_.menu(id); },
                                     .standard = [this](StandardItem which) { on_standard_item(which); }});
    g_object_unref(accelerators);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(window_->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_->window), box);
}

void GtkShell::take_file_drops() {
    GtkWidget* view = GTK_WIDGET(window_->view);
    if (!context_.window.accepts_drops) {
        gtk_drag_dest_unset(view);
        return;
    }
    handle_file_drops(view, {.state = [this](std::string_view type, const std::vector<std::filesystem::path>& paths) {
                                 send_drag_state(type, paths);
                             },
                             .dropped = [this](std::vector<std::filesystem::path> paths) {
                                 handlers_.dropped(std::move(paths));
                             }});
}

void GtkShell::ask_before_closing() {
    // The close button only asks; the window closes when the exit is approved.
    g_signal_connect(window_->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* shell = static_cast<GtkShell*>(self);
                         shell->handlers_.close_requested(shell->context_.window.label);
                         return TRUE;
                     }),
                     this);
}

void GtkShell::follow_page() {
    // From the moment a new document replaces the page (the first load, a reload, the one after
    // a crash) until it says it listens, events wait for it. A navigation that ends as a
    // download never replaces the page, so it changes nothing.
    g_signal_connect(window_->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->page_listening_ = false;
                     }),
                     this);
    g_signal_connect(window_->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         static_cast<GtkShell*>(self)->page_process_ended();
                     }),
                     this);
}

void GtkShell::load_page() {
    webkit_web_view_load_uri(window_->view, (std::string(kAppOrigin) + "/" + context_.window.page).c_str());
}

void GtkShell::on_standard_item(StandardItem which) {
    GtkWindow* window = GTK_WINDOW(window_->window);
    auto edit = [this](const char* command) { webkit_web_view_execute_editing_command(window_->view, command); };
    switch (which) {
        case StandardItem::About:
            gtk_show_about_dialog(window, "program-name", context_.identity.product_name.c_str(), "version",
                                  context_.identity.version.c_str(), nullptr);
            break;
        case StandardItem::Quit: request_exit(0); break;
        case StandardItem::CloseWindow: handlers_.close_requested(context_.window.label); break;
        case StandardItem::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
        case StandardItem::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
        case StandardItem::Cut: copy_when_something_to(window_->view, WEBKIT_EDITING_COMMAND_CUT); break;
        case StandardItem::Copy: copy_when_something_to(window_->view, WEBKIT_EDITING_COMMAND_COPY); break;
        case StandardItem::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
        case StandardItem::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case StandardItem::FullScreen:
            if (window_->state.fullscreen) gtk_window_unfullscreen(window);
            else gtk_window_fullscreen(window);
            break;
        case StandardItem::Minimize: gtk_window_iconify(window); break;
        case StandardItem::Maximize:
            if (window_->state.maximized) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
            break;
    }
}

void GtkShell::send_drag_state(std::string_view type, const std::vector<std::filesystem::path>& paths) {
    std::string payload = "{\"type\":";
    common::json::string(payload, type);
    if (type == "drop") {
        payload += ",\"paths\":[";
        for (size_t i = 0; i < paths.size(); ++i) {
            if (i) payload += ',';
            common::json::string(payload, paths[i].native());
        }
        payload += ']';
    }
    payload += '}';
    emit(context_.window.label, kDragDropEvent, payload);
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
    // A new page in a new process; the recovery record brings the workspace back.
    load_page();
}

bool GtkShell::page_gone(std::string_view label) {
    return window_exists(label) && page_gone_.load(std::memory_order_acquire);
}

void GtkShell::on_page_ready(std::function<void(std::string_view label)> listener) {
    std::lock_guard lock(ready_mutex_);
    ready_listener_ = std::move(listener);
}

DialogAnswer GtkShell::pick_file(const DialogSpec& spec) {
    // The window belongs to the main thread; it is looked up there, not here.
    return run_file_dialog([this]() -> GtkWindow* { return window_ ? GTK_WINDOW(window_->window) : nullptr; }, spec);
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

void GtkShell::request_exit(int code) {
    on_main_thread([this, code] {
        // Shutting down runs the main loop while the page's web process settles; an exit
        // request queued meanwhile must not start a second shutdown (or a second restart).
        if (finishing_) return;
        if (handlers_.exit_requested(code)) finish(code);
    });
}

void GtkShell::request_restart() {
    restart_.store(true, std::memory_order_release);
    request_exit(0);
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
