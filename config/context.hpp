#pragma once
// The application context: the fixed configuration the desktop shell is built from. It is
// data compiled into the program; nothing here is read from disk or changes at run time.
#include <cstdint>
#include <span>
#include <string>

#include "config/app_config.hpp"
#include "common/result.hpp"
#include "config/embedded_files.hpp"

namespace app {

struct Identity {
    std::string product_name;  // also the window title
    std::string version;
    std::string identifier;    // names the per-user application directory
};

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title;
    int width = 1440;
    int height = 940;
    int min_width = 900;
    int min_height = 620;
    bool resizable = true;
    bool accepts_drops = true;
    // The page's timers and listeners keep running while the window is hidden.
    bool background_throttling = false;
};

struct UpdaterSettings {
    std::string endpoint;    // HTTPS address ending in "/sql/latest.json"
    std::string public_key;  // minisign public key file (comment and key line) as one Base64 text
    std::string ca_file;     // trusted in place of the system's certificates when set (tests only)
};

struct AppContext {
    Identity identity;
    WindowConfig window;
    UpdaterSettings updater;
    std::span<const EmbeddedFile> files;
};

// Fails when the build produced an unusable context: no "index.html" among the embedded
// files, or an updater key that is not a 152-character Base64 text.
common::Result<AppContext> build_context(const AppConfig& config);

}  // namespace app
