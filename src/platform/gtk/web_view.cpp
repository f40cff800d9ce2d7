/*
 * Creates the application's web view and the channel between its page and the native side. Assets
 * are served from the serve callback through a custom URI scheme. Commands arrive as script
 * messages with reply and are answered on the main thread, and the page reports readiness through
 * a second handler. A bridge script, injected at document start into the app's top frame, defines
 * the page-side object and the function deliver_event calls. Navigation, new windows and responses
 * are filtered, so only the app origin is shown and only its own blobs download.
 * settle_web_processes waits for the web processes to end.
 */
#include "platform/gtk/web_view.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "common/json_writer.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "platform/gtk/context_menu.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/page_download.hpp"

namespace platform::gtk {

namespace {

// Runs at document start in our top frame only. Commands go through the message handler with
// reply; events arrive as arguments of __QVSQL_DELIVER__, never as script text.
constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.qvsql;
  const readyChannel = window.webkit.messageHandlers.qvsqlReady;
  const listeners = new Map();
  const waiting = new Map();
  let nextListener = 1;
  const version = __VERSION__;
  const bridge = {
    invoke(cmd, args) {
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        return Promise.reject(String(error && error.message ? error.message : error));
      }
      return channel.postMessage({ cmd: String(cmd), args: text }).then((reply) => {
        const envelope = JSON.parse(reply);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      });
    },
    listen(event, handler) {
      const id = nextListener++;
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      // What arrived before anyone listened goes to the first listener, once it has its removal.
      const early = waiting.get(name);
      waiting.delete(name);
      if (early) Promise.resolve().then(() => early.forEach((value) => call(handler, value)));
      return Promise.resolve(() => {
        const set = listeners.get(name);
        if (set) set.delete(id);
      });
    },
    appVersion() {
      return version;
    },
    // The page's listeners are in place: events the window held back may come now.
    ready() {
      readyChannel.postMessage(null);
    },
  };
  const call = (handler, value) => {
    try {
      handler(value);
    } catch (error) {
      console.error(error);
    }
  };
  const deliver = (event, payload) => {
    let value;
    try {
      value = JSON.parse(payload);
    } catch (error) {
      console.error(error);
      return true;  // taken: sending it again would fail the same way
    }
    const set = listeners.get(event);
    if (!set || set.size === 0) {
      if (!waiting.has(event)) waiting.set(event, []);
      waiting.get(event).push(value);
    } else {
      for (const handler of [...set.values()]) call(handler, value);
    }
    return true;
  };
  Object.defineProperty(window, "__QVSQL__", { value: Object.freeze(bridge) });
  Object.defineProperty(window, "__QVSQL_DELIVER__", { value: deliver });
})();)JS";

// Answers true only when a page with our bridge took the event.
constexpr const char* kDeliverCall =
    "return window.__QVSQL_DELIVER__ ? window.__QVSQL_DELIVER__(event, payload) === true : false;";

// Whether the page has something to copy: a selection, or what it shows focused and claims by
// cancelling "beforecopy" (a result cell). WebKit's own Copy with neither replaces the clipboard
// with an empty entry.
constexpr const char* kSomethingToCopy = R"JS(
const selection = document.getSelection();
if (selection && !selection.isCollapsed) return true;
return !document.dispatchEvent(new Event("beforecopy", { bubbles: true, cancelable: true }));
)JS";

// Shared by the scheme handler and both message handlers of one view; view is set once the view
// exists, and the bridge is deleted together with the view.
struct Bridge {
    WebViewOptions options;
    WebKitWebView* view = nullptr;
    // Replies are built in a context of our own: the message's context ends with its signal.
    std::shared_ptr<JSCContext> replies{jsc_context_new(), g_object_unref};
};

// Accepts the app origin itself or anything under it after a slash; text that only starts with the
// origin and goes on with another character, as a longer host name would, is refused.
bool from_app(const char* uri) {
    if (!uri) return false;
    std::string_view text(uri);
    return text.starts_with(kAppOrigin) && (text.size() == std::string_view(kAppOrigin).size() ||
                                            text[std::string_view(kAppOrigin).size()] == '/');
}

// A URI outside the app origin fails as not found, a failed lookup fails with the serve callback's
// message, and a found asset is answered with status 200 and its media type.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    if (!from_app(webkit_uri_scheme_request_get_uri(request))) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown address");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto asset = bridge->options.serve(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, asset.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The asset's bytes move into a heap string that the GBytes owns; the free function deletes it
    // when the last reference to the bytes goes, which may be after this request is finished.
    auto* owned = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(response, asset->media_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response and stream hold what they still need, so the references made here are dropped
    // once the request is finished.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Gives an empty string when the property is missing or is not a string, so a malformed message
// reaches the command handler with an empty name or arguments instead of failing here.
std::string property_text(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (value && jsc_value_is_string(value)) {
        gchar* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    if (value) g_object_unref(value);
    return text;
}

// The reply object stays referenced until the answer, which may come from a pool thread, has
// hopped back to the main thread.
struct PendingReply {
    // Takes its own reference to the reply, released by the destructor; copying is deleted so that
    // reference is released exactly once.
    PendingReply(WebKitScriptMessageReply* reply, std::shared_ptr<JSCContext> context)
        : reply(webkit_script_message_reply_ref(reply)), context(std::move(context)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { webkit_script_message_reply_unref(reply); }

    WebKitScriptMessageReply* reply;
    // Keeps the bridge's reply context alive while an answer may still be built in it.
    std::shared_ptr<JSCContext> context;
};

// Refuses commands unless the view shows an app-origin page and the message is an object;
// otherwise it hands the name and JSON argument text to the command callback, which answers with a
// reply envelope.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    // Only the page of our own scheme may call commands; navigation keeps every frame there.
    if (!from_app(webkit_web_view_get_uri(bridge->view)) || !jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(reply, "Commands are available to the application page only.");
        return TRUE;
    }
    auto name = property_text(message, "cmd");
    auto args = property_text(message, "args");
    // Shared so the reply stays referenced while the command runs and through the hop to the main
    // thread, and is released by whichever copy ends last.
    auto pending = std::make_shared<PendingReply>(reply, bridge->replies);
    bridge->options.command(std::move(name), std::move(args), [pending](std::string envelope) {
        on_main_thread([pending, envelope = std::move(envelope)] {
            // The envelope goes back as a plain string; the bridge script parses it and then
            // either resolves with its value or throws its error.
            JSCValue* value = jsc_value_new_string(pending->context.get(), envelope.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        });
    });
    // TRUE keeps the reply open for the asynchronous answer.
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        // Navigation goes only to the app origin and to frames the page makes itself; the page's
        // own blobs become downloads, and any other address is ignored.
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // A null URI compares as an empty string, so it is ignored.
            std::string_view text = uri ? uri : "";
            // Frames the page creates itself ("about:blank", "about:srcdoc") stay inside its origin.
            if (from_app(uri) || text == "about:blank" || text == "about:srcdoc")
                webkit_policy_decision_use(decision);
            else if (page_blob(uri))
                webkit_policy_decision_download(decision);  // a file the page hands out, never a page to show
            else
                webkit_policy_decision_ignore(decision);
            // TRUE means this handler has made the decision and WebKit's default one is skipped.
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // The page may not open windows; refuse_new_window also gives no view to the create
            // signal.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // A response from the page's own blob is downloaded, whatever its type.
            if (page_blob(webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response)))) {
                webkit_policy_decision_download(decision);
                return TRUE;
            }
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);  // downloads come from the page's own blobs only
                return TRUE;
            }
            // A type WebKit can show is left to WebKit's default decision.
            return FALSE;
        }
    }
    // Any other decision type keeps WebKit's default.
    return FALSE;
}

// Readiness is forwarded only from an app-origin page, so a page elsewhere cannot release the
// events held back for the application page.
void on_ready(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    if (from_app(webkit_web_view_get_uri(bridge->view)) && bridge->options.ready) bridge->options.ready();
}

// A menu left with nothing to show is not shown.
gboolean show_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Returning TRUE stops WebKit from showing the menu.
    return !without_navigation(menu);
}

// Returning null from the create signal opens no new view, whatever the page asks for.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Creates the folder and any missing parents, then limits it to its owner (mode 0700); an existing
// folder is accepted and still has its mode set.
common::Status private_directory(const std::filesystem::path& dir) {
    std::error_code ec;
    // The page's data folder is named, since nothing else in its failure says where it lies.
    const std::string named = "Could not make the private folder " + common::lossy_utf8(dir.native()) + ": ";
    std::filesystem::create_directories(dir, ec);
    if (ec) return common::fail(named + common::os_error_text(ec));
    if (::chmod(dir.c_str(), 0700) != 0) return common::fail(named + common::last_os_error());
    return {};
}

// WebKit slows a hidden page's timers and animations; the page keeps working in the background.
// Children of this process whose command name is WebKit's web process (cut to 15 characters).
// Processes come and go while /proc is read, so nothing here may throw.
int web_process_count() {
    // Entries that cannot be opened or read, or whose stat line lacks the expected shape, are
    // skipped; if /proc itself cannot be opened, the count is zero.
    int count = 0;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = ::readdir(proc)) {
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // Only the first 511 bytes are read, which covers the fields up to the parent id.
        char buffer[512];
        auto got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got <= 0) continue;
        std::string_view text(buffer, static_cast<size_t>(got));
        // The name lies between the first '(' and the last ')', since a name may hold parentheses
        // or spaces itself; for "42 (WebKitWebProces) S 7 ..." the name is WebKitWebProces and
        // rest starts at "7 ...".
        auto open = text.find('(');
        auto close = text.rfind(')');
        // close + 4 must fall inside the text, so a line that is cut off right after the state
        // field is skipped.
        if (open == std::string_view::npos || close == std::string_view::npos || close + 4 >= text.size()) continue;
        auto name = text.substr(open + 1, close - open - 1);
        auto rest = text.substr(close + 4);  // ") S " precedes the parent's id
        auto parent = rest.substr(0, rest.find(' '));
        // The parent id is compared as text with this process's pid, so only direct children
        // count.
        if (parent == self && name.starts_with("WebKitWebProces")) ++count;
    }
    ::closedir(proc);
    return count;
}

// Disables each named throttling feature found among all of WebKit's features; a name this WebKit
// does not list is passed over.
void keep_running_when_hidden(WebKitSettings* settings) {
    static constexpr const char* kThrottles[] = {"HiddenPageDOMTimerThrottling",
                                                 "HiddenPageDOMTimerThrottlingAutoIncreases",
                                                 "HiddenPageCSSAnimationSuspension", "DOMTimersThrottling",
                                                 "PageVisibilityBasedProcessSuppression"};
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        for (const char* name : kThrottles)
            if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

}  // namespace

// Builds one view with its own context, data manager, scheme handler and content manager; only the
// private folder can fail, and then nothing else is created.
common::Result<WebKitWebView*> create_web_view(WebViewOptions options) {
    if (auto made = private_directory(options.data_dir); !made) return common::fail(made.error());
    auto data = (options.data_dir / "data").string();
    auto cache = (options.data_dir / "cache").string();
    // Data and cache both live under the private folder.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    // One bridge serves the scheme, both message handlers and their signals; the view takes
    // ownership of it below.
    auto* bridge = new Bridge{std::move(options), nullptr};
    webkit_web_context_register_uri_scheme(context, kAppScheme, serve_request, bridge, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Without both marks WebKit loads a custom scheme's top-level page and modules elsewhere.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    // Every download in this context goes through the page-blob check and the save dialog.
    save_page_downloads(context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string version;
    // The version is written as a JSON string, which is also a valid script string literal, and it
    // replaces the 11-character __VERSION__ marker in the script.
    common::json::string(version, bridge->options.version);
    std::string source = kBridgeScript;
    source.replace(source.find("__VERSION__"), 11, version);
    // The script is injected only into top frames whose address matches this pattern, at document
    // start, before the page's own scripts run.
    const gchar* allowed[] = {"qvsql://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Commands expect an answer, so their handler is registered with reply; readiness is a plain
    // message that needs none.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "qvsql", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::qvsql", G_CALLBACK(on_message), bridge);
    webkit_user_content_manager_register_script_message_handler(content, "qvsqlReady");
    g_signal_connect(content, "script-message-received::qvsqlReady", G_CALLBACK(on_ready), bridge);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // With background throttling off, a hidden page keeps its timers and animations running at
    // full speed.
    if (!bridge->options.background_throttling) keep_running_when_hidden(settings);

    // The view takes its own references to the context, content manager and settings, so the ones
    // made here are dropped next.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    bridge->view = view;
    // The bridge is deleted when the view is finalized, so it lives as long as the view its
    // handlers serve.
    g_object_set_data_full(G_OBJECT(view), "qvsql-bridge", bridge, [](gpointer data) { delete static_cast<Bridge*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(show_context_menu), nullptr);
    return view;
}

// Runs pending main-loop work without blocking until no child web process remains or the patience
// runs out, sleeping 10 ms between rounds; with 3 s of patience it returns after about 3 s at
// most, plus one round.
void settle_web_processes(std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (web_process_count() > 0 && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Calls the bridge's delivery function with event and payload as named arguments, never as script
// text, and reports through done whether a page with the bridge took the event; a failed call or a
// page without the bridge counts as not taken.
void deliver_event(WebKitWebView* view, std::string_view event, std::string_view payload,
                   std::function<void(bool taken)> done) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    // A GVariant string must be valid UTF-8; what reaches here already is, this only guards.
    gchar* name = g_utf8_make_valid(event.data(), static_cast<gssize>(event.size()));
    gchar* text = g_utf8_make_valid(payload.data(), static_cast<gssize>(payload.size()));
    // take_string gives the validated copies to the variant, so they are not freed here.
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_take_string(name));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_take_string(text));
    // The callback moves to the heap and is freed inside the completion handler, which runs once
    // for each call.
    auto* waiting = new std::function<void(bool)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, kDeliverCall, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            // Only a boolean true counts as taken; an error leaves value null.
            const bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value) g_object_unref(value);
            (*done)(taken);
        },
        waiting);
}

// Runs the editing command only after kSomethingToCopy reports a selection or a claimed copy; the
// check is asynchronous, so the command runs later, on the view the check ran in.
void copy_when_something_to(WebKitWebView* view, const char* command) {
    webkit_web_view_call_async_javascript_function(
        view, kSomethingToCopy, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The command string was duplicated for this call and is freed here when the handler
            // ends.
            std::unique_ptr<gchar, decltype(&g_free)> command(static_cast<gchar*>(data), g_free);
            auto* view = WEBKIT_WEB_VIEW(source);
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, nullptr);
            const bool something = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value) g_object_unref(value);
            if (something) webkit_web_view_execute_editing_command(view, command.get());
        },
        g_strdup(command));
}

}  // namespace platform::gtk
