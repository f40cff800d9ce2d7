#pragma once
// The command bodies the dispatcher calls. Each reads its own arguments, so an argument error
// ends the call before any work.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/args.hpp"
#include "app/dispatch.hpp"
#include "common/json_writer.hpp"

namespace app::commands {

inline Answer null_or(const common::Status& status) {
    if (!status) return common::fail(status.error());
    return "null";
}

template <class T>
Answer json_or(const common::Result<T>& result) {
    if (!result) return common::fail(result.error());
    return records::to_json(*result);
}

inline Answer number(std::uint64_t value) {
    std::string out;
    common::json::uint(out, value);
    return out;
}

inline Answer text(std::string_view value) {
    std::string out;
    common::json::string(out, value);
    return out;
}

// What a command answers whose body this build does not include.
inline std::string not_in_build(std::string_view feature) {
    return std::string(feature) + " not available in this build.";
}

// Shows the dialog and waits for the user; the chosen path, or none when cancelled.
common::Result<std::optional<std::filesystem::path>> choose(AppState& state, const platform::DialogSpec& spec);

using Body = Answer (*)(AppState& state, const Args& args, std::string_view window);

// Answered at once on the calling thread.
Answer bootstrap(AppState&, const Args&, std::string_view);
Answer close(AppState&, const Args&, std::string_view);
Answer cancel(AppState&, const Args&, std::string_view);
Answer cancel_external(AppState&, const Args&, std::string_view);
Answer grant(AppState&, const Args&, std::string_view);
Answer quit(AppState&, const Args&, std::string_view);
Answer mcp_set_enabled(AppState&, const Args&, std::string_view);
Answer mcp_status(AppState&, const Args&, std::string_view);
Answer mcp_respond(AppState&, const Args&, std::string_view);
Answer auth_start(AppState&, const Args&, std::string_view);
Answer auth_cancel(AppState&, const Args&, std::string_view);
Answer open_external(AppState&, const Args&, std::string_view);

// Run on a thread of the blocking pool.
Answer open(AppState&, const Args&, std::string_view);
Answer open_recent(AppState&, const Args&, std::string_view);
Answer read_file(AppState&, const Args&, std::string_view);
Answer save_query(AppState&, const Args&, std::string_view);
Answer schema(AppState&, const Args&, std::string_view);
Answer execute(AppState&, const Args&, std::string_view);
Answer readonly(AppState&, const Args&, std::string_view);
Answer preview(AppState&, const Args&, std::string_view);
Answer import_csv(AppState&, const Args&, std::string_view);
Answer save_csv(AppState&, const Args&, std::string_view);
Answer export_results(AppState&, const Args&, std::string_view);
Answer writable(AppState&, const Args&, std::string_view);
Answer analysis(AppState&, const Args&, std::string_view);
Answer connect(AppState&, const Args&, std::string_view);
Answer connection_file(AppState&, const Args&, std::string_view);

// Answered later through the reply, from whichever thread finishes the work; no thread waits.
using LaterBody = void (*)(AppState& state, const Args& args, std::string_view window, Reply reply);
void update_check(AppState&, const Args&, std::string_view, Reply);
void update_install(AppState&, const Args&, std::string_view, Reply);

}  // namespace app::commands
