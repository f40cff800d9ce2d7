#include "app/dropped.hpp"

#include "app/events.hpp"
#include "common/json_writer.hpp"
#include "common/window_label.hpp"

namespace app {

void open_dropped(AppState& state, std::vector<std::filesystem::path> paths) {
    // The task captures a pointer to the state's shell rather than the state itself, so the shell
    // must outlive the task.
    auto started = state.pool.submit([shell = &state.shell, workspace = state.workspace, paths = std::move(paths)] {
        std::vector<records::SourceInfo> sources;
        std::vector<std::string> errors;
        // The limit counts paths, not successes; the rest are never looked at.
        for (std::size_t i = 0; i < paths.size() && i < kMaxDroppedPaths; ++i) {
            auto opened = workspace->open(paths[i], false);
            if (opened) sources.push_back(std::move(*opened));
            else errors.push_back(std::move(opened.error()));
        }
        // Example: two paths where the second fails give {"sources":[first],"errors":["its
        // message"]}.
        std::string payload = "{";
        common::json::key(payload, "sources");
        records::write_json(payload, sources);
        payload.push_back(',');
        common::json::key(payload, "errors");
        payload.push_back('[');
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i) payload.push_back(',');
            common::json::string(payload, errors[i]);
        }
        payload += "]}";
        // Opened sources stay open even when the page never hears of them.
        if (auto error = shell->emit(common::kMainWindow, "sql://dropped", payload))
            report("Could not deliver dropped files", *error);
    });
    // If the pool refuses the task, nothing is opened and the page receives no event; the refusal
    // is only reported.
    if (!started) report("Could not open dropped files", started.error());
}

}  // namespace app
