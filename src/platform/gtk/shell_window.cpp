// The window "main": the menu bar above the page, its geometry as last saved, and the close
// button that only asks.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/menu_bar.hpp"
#include "platform/gtk/web_view.hpp"
#include "platform/gtk/window_geometry.hpp"

namespace platform::gtk {

namespace {

// Joined to setup.app_dir below, so the saved state lives beside the webview data folder.
constexpr const char* kWindowStateFile = ".window-state.json";

}  // namespace

// The view is made first, so its failure returns before any window exists; window_open_ is set
// last, so emit refuses events until the window is shown and its page is loading.
common::Status GtkShell::create_window(const SetupOutcome& setup) {
    const auto& config = context_.window;
    state_file_ = setup.app_dir / kWindowStateFile;
    auto view = create_page_view(setup.app_dir);
    if (!view) return common::fail(view.error());

    window_ = std::make_unique<Window>();
    window_->view = *view;
    window_->window = gtk_application_window_new(application_);
    gtk_window_set_title(GTK_WINDOW(window_->window), config.title.c_str());
    // The configured size applies first; a saved state for this window's label then overrides it
    // below.
    set_configured_size(GTK_WINDOW(window_->window), config, window_->state);
    lay_out(setup.menu_bar);
    take_file_drops();
    ask_before_closing();
    follow_geometry(window_->window, &window_->state);
    if (auto saved = load_window_state(state_file_, config.label))
        restore_geometry(window_->window, *saved, config, window_->state);
    // Connected before load_page so the commit of the first load already marks the page as not
    // listening.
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
    // The window takes its own reference to the group, so dropping the creating reference after
    // build_menu_bar leaves the window as its owner.
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_->window), accelerators);
    GtkWidget* bar = build_menu_bar(menus, accelerators,
                                    {.item = [this](std::string_view id) { handlers_.menu(id); },
                                     .standard = [this](StandardItem which) { on_standard_item(which); }});
    g_object_unref(accelerators);

    // The menu bar keeps its natural height and the view takes all the remaining space.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(window_->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_->window), box);
}

void GtkShell::ask_before_closing() {
    // The close button only asks; the window closes when the exit is approved.
    g_signal_connect(window_->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<GtkShell*>(self)->ask_to_close();
                         // TRUE stops GTK's default handling, which would destroy the window.
                         return TRUE;
                     }),
                     this);
}

void GtkShell::ask_to_close() {
    // The request reaches the application at once; the page check repeats it only if the page
    // stays silent through the patience period, when page_gone then reports the page as hung.
    handlers_.close_requested(context_.window.label);
    check_page_answers([this] { handlers_.close_requested(context_.window.label); });
}

void GtkShell::load_page() {
    // The page path is appended after a slash to the app origin, the same origin from_app accepts
    // for commands and assets.
    webkit_web_view_load_uri(window_->view, (std::string(kAppOrigin) + "/" + context_.window.page).c_str());
}

}  // namespace platform::gtk
