// The asynchronous commands: each runs as one task on the blocking pool, file dialogs included
// (a dialog holds its pool thread until the user answers). A cancelled dialog answers null.
#include "app/commands.hpp"
#include "app/dialogs.hpp"

namespace app::commands {

// Blocks on the shell's file dialog. Cancelled becomes an empty optional, which callers answer as
// null; any other answer goes through picked and may still fail.
common::Result<std::optional<std::filesystem::path>> choose(AppState& state, const platform::DialogSpec& spec) {
    auto answer = state.shell.pick_file(spec);
    if (answer.kind == platform::DialogAnswer::Kind::Cancelled) return std::nullopt;
    auto path = picked(answer);
    if (!path) return common::fail(path.error());
    return std::optional(std::move(*path));
}

// create selects between making a new file and opening an existing one; kind only shapes the
// dialog.
Answer open(AppState& state, const Args& args, std::string_view) {
    auto create = args.boolean("create");
    auto kind = args.optional_text("kind");
    if (auto error = first_error(create, kind)) return common::fail(*error);
    auto chosen = choose(state, open_source_dialog(*create, *kind));
    if (!chosen) return common::fail(chosen.error());
    // A cancelled dialog answers null before the workspace is touched.
    if (!*chosen) return "null";
    const auto& path = **chosen;
    return json_or(*create ? state.workspace->create(path) : state.workspace->open(path, false));
}

Answer open_recent(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    if (!id) return common::fail(id.error());
    return json_or(state.workspace->reopen(*id));
}

Answer read_file(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    if (!id) return common::fail(id.error());
    auto content = state.workspace->read_sql(*id);
    if (!content) return common::fail(content.error());
    // The file content is answered as a JSON string.
    return text(*content);
}

Answer save_query(AppState& state, const Args& args, std::string_view) {
    auto query = args.text("text");
    if (!query) return common::fail(query.error());
    auto chosen = choose(state, save_query_dialog());
    if (!chosen) return common::fail(chosen.error());
    if (!*chosen) return "null";
    const auto& path = **chosen;
    // Nothing is written when the dialog is cancelled; otherwise the workspace saves the text at
    // the chosen path, and its result is the answer.
    return json_or(state.workspace->save_sql(path, *query));
}

Answer schema(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    if (!id) return common::fail(id.error());
    // Ids that remote::is_remote_id accepts go to the remote sessions and every other id to the
    // local workspace; execute, readonly, export_results and writable route the same way.
    return json_or(remote::is_remote_id(*id) ? state.remote->schema(*id) : state.workspace->schema(*id, false));
}

Answer execute(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    auto sql = args.text("sql");
    auto offset = args.unsigned_int("offset");
    if (auto error = first_error(id, sql, offset)) return common::fail(*error);
    if (remote::is_remote_id(*id)) return json_or(state.remote->perform(*id, *sql, *offset, false));
    return json_or(state.workspace->execute(*id, *sql, *offset, false, false));
}

Answer readonly(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    auto sql = args.text("sql");
    if (auto error = first_error(id, sql)) return common::fail(*error);
    // Read-only runs always start at offset 0 and pass true where execute passes false.
    if (remote::is_remote_id(*id)) return json_or(state.remote->perform(*id, *sql, 0, true));
    return json_or(state.workspace->execute(*id, *sql, 0, true, false));
}

Answer export_results(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    auto sql = args.text("sql");
    auto format = args.text("format");
    if (auto error = first_error(id, sql, format)) return common::fail(*error);
    // The format is checked before the dialog, so only "csv" or "json" ever reaches a dialog or an
    // export.
    if (*format != "csv" && *format != "json") return common::fail("Choose CSV or JSON.");
    auto chosen = choose(state, export_dialog(*format));
    if (!chosen) return common::fail(chosen.error());
    if (!*chosen) return "null";
    const auto& path = **chosen;
    // Filled by one branch below; either way the answer is the row count as a JSON number.
    common::Result<std::uint64_t> rows;
    if (remote::is_remote_id(*id)) {
        // The destination is guarded locally first, so a refused path runs no remote query.
        auto allowed = state.workspace->check_destination(path, {*format}, std::nullopt);
        if (!allowed) return common::fail(allowed.error());
        rows = state.remote->export_(*id, *sql, path, *format);
    } else {
        rows = state.workspace->export_(*id, *sql, path, *format);
    }
    if (!rows) return common::fail(rows.error());
    return number(*rows);
}

Answer writable(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    auto enabled = args.boolean("enabled");
    if (auto error = first_error(id, enabled)) return common::fail(*error);
    return json_or(remote::is_remote_id(*id) ? state.remote->writable(*id, *enabled)
                                             : state.workspace->writable(*id, *enabled));
}

// Takes no arguments; whatever the page sends is ignored.
Answer analysis(AppState& state, const Args&, std::string_view) { return json_or(state.workspace->analysis()); }

Answer connect(AppState& state, const Args& args, std::string_view) {
    // The whole request object is read by remote::read_connect_request, and that reader's message
    // follows the argument prefix.
    auto request = args.record("request", remote::read_connect_request);
    if (!request) return common::fail(request.error());
    return json_or(state.remote->connect(*request));
}

Answer connection_file(AppState& state, const Args& args, std::string_view) {
    auto kind = args.text("kind");
    if (!kind) return common::fail(kind.error());
    // The kind picks the dialog, and an unusable kind fails here before any dialog is shown.
    auto spec = connection_file_dialog(*kind);
    if (!spec) return common::fail(spec.error());
    auto chosen = choose(state, *spec);
    if (!chosen) return common::fail(chosen.error());
    if (!*chosen) return "null";
    const auto& path = **chosen;
    // Answers the chosen path's native text as a JSON string without opening the file.
    return text(path.native());
}

void update_check(AppState& state, const Args&, std::string_view, Reply reply) {
    // When the build left the update hook empty, the reply is given at once with "Updates are not
    // available in this build."; otherwise the reply is moved into the hook, which answers
    // whenever its work ends.
    if (!state.features.update_check) return reply(common::fail(not_in_build("Updates are")));
    state.features.update_check(std::move(reply));
}

// Same shape as update_check, with the install hook.
void update_install(AppState& state, const Args&, std::string_view, Reply reply) {
    if (!state.features.update_install) return reply(common::fail(not_in_build("Updates are")));
    state.features.update_install(std::move(reply));
}

}  // namespace app::commands
