// Process entry: "--mcp" anywhere among the arguments runs the stdio relay for AI apps and
// never opens a window; anything else starts the desktop application.
#include <cstring>

#include "config/app_config.hpp"
#include "app/startup.hpp"
#include "mcp/relay.hpp"
#include "platform/gtk/failure_dialog.hpp"
#include "platform/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
    // Checked before any GTK or GLib start-up: in relay mode standard output carries only
    // JSON-RPC.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--mcp") == 0) mcp::run_stdio(app::AppConfig{});

    platform::gtk::GtkShell shell;
    const app::AppConfig config;
    return app::run({shell, shell, [&shell](app::AppContext context) { return shell.build(std::move(context)); },
                     [&config](std::string_view text) { platform::gtk::show_failure_dialog(config.product_name, text); }},
                    config);
}
