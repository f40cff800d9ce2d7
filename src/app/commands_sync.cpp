// The synchronous commands: short work on the main thread. Source and session locks are only
// tried by the workspaces, so none of these ever waits for a running query.
#include "app/commands.hpp"
#include "app/events.hpp"
#include "common/json_writer.hpp"

namespace app::commands {
// Fetches four lists and fails with the first error, in the order local sources, remote sources,
// recent, profiles. Nothing is written until all four succeed, so the page gets either the whole
// snapshot or one message.
Answer bootstrap(AppState& state, const Args&, std::string_view) {
    auto local = state.workspace->sources(false);
    if (!local) return common::fail(local.error());
    auto remote = state.remote->sources();
    if (!remote) return common::fail(remote.error());
    auto recent = state.workspace->recent();
    if (!recent) return common::fail(recent.error());
    auto profiles = state.remote->profiles();
    if (!profiles) return common::fail(profiles.error());

    // Remote sources are appended to the local vector, so the page sees a single "sources" array
    // with the local entries first.
    local->insert(local->end(), remote->begin(), remote->end());
    std::string out = "{";
    common::json::key(out, "recent");
    records::write_json(out, *recent);
    out.push_back(',');
    common::json::key(out, "sources");
    records::write_json(out, *local);
    out.push_back(',');
    common::json::key(out, "profiles");
    records::write_json(out, *profiles);
    out.push_back('}');
    return out;
}

Answer close(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    if (!id) return common::fail(id.error());
    // The id alone decides which side closes it: an id that is_remote_id accepts goes to the
    // remote side, and any other id goes to the local workspace.
    return null_or(remote::is_remote_id(*id) ? state.remote->close(*id) : state.workspace->close(*id));
}

Answer cancel(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    if (!id) return common::fail(id.error());
    // A local cancel is the workspace's own call. A remote cancel only raises the source's cancel
    // flag with release order, and the running work must notice that flag itself.
    if (!remote::is_remote_id(*id)) return null_or(state.workspace->cancel(*id));
    // A remote id that names no source fails here rather than answering null.
    auto source = state.remote->source(*id);
    if (!source) return common::fail(source.error());
    (*source)->cancel.store(true, std::memory_order_release);
    return "null";
}

Answer cancel_external(AppState& state, const Args&, std::string_view) {
    // Raises the flag shared with the AI-app run. Nothing checks whether a run is going on, so
    // this answers null every time.
    state.workspace->ai_cancel().store(true, std::memory_order_release);
    return "null";
}

Answer grant(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    auto schema = args.boolean("schema");
    auto rows = args.boolean("rows");
    // All three arguments are read before any is checked, and the grant is only asked for once
    // every one is present.
    if (auto error = first_error(id, schema, rows)) return common::fail(*error);
    return json_or(state.workspace->grant(*id, *schema, *rows));
}

Answer quit(AppState& state, const Args&, std::string_view) {
    // approve_quit also sets quit_approved. on_exit_requested reads that flag, so the exit
    // requested next goes through instead of sending the page another quit request.
    if (auto approved = approve_quit(state); !approved) return common::fail(approved.error());
    state.shell.request_exit(0);
    return "null";
}

Answer mcp_set_enabled(AppState& state, const Args& args, std::string_view) {
    auto enabled = args.boolean("enabled");
    if (!enabled) return common::fail(enabled.error());
    // The argument is checked before the hook, so a bad argument is reported even in a build
    // without this feature. An empty hook means plug_mcp never filled it.
    if (!state.features.mcp_set_enabled) return common::fail(not_in_build("Connecting AI apps is"));
    return state.features.mcp_set_enabled(*enabled);
}

Answer mcp_status(AppState& state, const Args&, std::string_view) {
    if (!state.features.mcp_status) return common::fail(not_in_build("Connecting AI apps is"));
    return state.features.mcp_status();
}

Answer mcp_respond(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    auto result = args.any("result");
    if (auto error = first_error(id, result)) return common::fail(*error);
    if (!state.features.mcp_respond) return common::fail(not_in_build("Connecting AI apps is"));
    return null_or(state.features.mcp_respond(*id, *result));
}

Answer auth_start(AppState& state, const Args&, std::string_view window) {
    if (!state.features.auth_start) return common::fail(not_in_build("Sign-in is"));
    return null_or(state.features.auth_start(window));
}

Answer auth_cancel(AppState& state, const Args&, std::string_view) {
    // Only bumps the shared attempt counter. The auth_start hook captured this same counter when
    // it was plugged, so no sign-in thread is touched directly.
    state.auth_attempt->fetch_add(1);
    return "null";
}

Answer open_external(AppState& state, const Args& args, std::string_view) {
    auto url = args.text("url");
    if (!url) return common::fail(url.error());
    // The hook applies the scheme check in links.cpp before anything leaves the application.
    if (!state.features.open_external) return common::fail(not_in_build("Opening links is"));
    return null_or(state.features.open_external(*url));
}

}  // namespace app::commands
