// The CSV commands: previewing a CSV source, importing it into SQLite, saving an edited copy.
#include "app/commands.hpp"
#include "app/dialogs.hpp"
#include "engine/csv_import.hpp"
#include "engine/csv_options.hpp"
#include "engine/csv_preview.hpp"
#include "engine/csv_save.hpp"

namespace app::commands {

Answer preview(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    auto options = args.record("options", engine::read_csv_options);
    auto offset = args.unsigned_int("offset");
    // Every read runs before the check, and first_error reports the earliest failure in argument
    // order: with id and offset both missing, the id error is the answer.
    if (auto error = first_error(id, options, offset)) return common::fail(*error);
    return json_or(state.workspace->preview(*id, *options, *offset));
}

// Reads all six arguments before importing; the fingerprint goes to the workspace along with the
// options and column choices.
Answer import_csv(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    auto database = args.text("database");
    auto options = args.record("options", engine::read_csv_options);
    auto table = args.text("table");
    auto columns = args.records("columns", engine::read_import_column);
    auto fingerprint = args.text("fingerprint");
    if (auto error = first_error(id, database, options, table, columns, fingerprint)) return common::fail(*error);
    // The answer is the count of imported rows as a JSON number.
    auto rows = state.workspace->import_csv(*id, *database, *options, *table, *columns, *fingerprint);
    if (!rows) return common::fail(rows.error());
    return number(*rows);
}

Answer save_csv(AppState& state, const Args& args, std::string_view) {
    auto id = args.text("id");
    auto options = args.record("options", engine::read_csv_options);
    auto fingerprint = args.text("fingerprint");
    auto edits = args.records("edits", engine::read_csv_edit);
    // Arguments are checked before the dialog, so a malformed request never shows one.
    if (auto error = first_error(id, options, fingerprint, edits)) return common::fail(*error);
    auto chosen = choose(state, save_csv_dialog());
    if (!chosen) return common::fail(chosen.error());
    // A cancelled dialog answers null and writes nothing.
    if (!*chosen) return "null";
    const auto& path = **chosen;
    // The edited copy is written to the chosen path and then opened exactly as the open command
    // opens an existing file, and that result is the answer.
    if (auto saved = state.workspace->save_csv(*id, path, *options, *fingerprint, *edits); !saved)
        return common::fail(saved.error());
    // The copy stays on disk when it cannot be opened; that message is the answer.
    return json_or(state.workspace->open(path, false));
}

}  // namespace app::commands
