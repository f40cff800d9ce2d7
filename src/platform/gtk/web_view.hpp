#pragma once
// The web view that shows the interface: the app scheme serving the embedded files, the page
// bridge (commands with replies, events as call arguments) and the navigation rules.
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "config/assets.hpp"
#include "platform/desktop.hpp"

namespace platform::gtk {

inline constexpr const char* kAppScheme = "qvsql";
inline constexpr const char* kAppOrigin = "qvsql://app";

struct WebViewOptions {
    std::filesystem::path data_dir;  // persistent website data, created with mode 0700
    std::string version;             // what `appVersion()` answers
    bool background_throttling = false;
    std::function<common::Result<app::Asset>(std::string_view path)> serve;
    std::function<void(std::string name, std::string args_json, CommandReply reply)> command;
    // The page says its listeners are in place. Main thread.
    std::function<void()> ready;
};

// Fails when the data directory cannot be made private.
common::Result<WebKitWebView*> create_web_view(WebViewOptions options);

// Waits, keeping the main loop running, until the web processes of closed pages have ended
// or `patience` has passed. What a page stores travels from its web process to WebKit's network
// process, which writes it when this process goes; ending before the page's process would let
// its last writes race the exit.
void settle_web_processes(std::chrono::milliseconds patience);

// Hands `payload` (JSON text) to the page's listeners of `event`; `done` learns, on the main
// thread, whether a page of ours took it (not when the page went away first). Main thread only.
void deliver_event(WebKitWebView* view, std::string_view event, std::string_view payload,
                   std::function<void(bool taken)> done);

// Runs Copy or Cut (WEBKIT_EDITING_COMMAND_COPY, _CUT) when the page has something to copy, and
// does nothing otherwise, so the clipboard keeps what it held. Main thread only.
void copy_when_something_to(WebKitWebView* view, const char* command);

}  // namespace platform::gtk
