#pragma once
// The one place where a command name from the page meets its body.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "common/result.hpp"

namespace app {

// The answer: the result's JSON text, or one message.
using Answer = common::Result<std::string>;
using Reply = std::function<void(Answer)>;

// Runs a synchronous command at once and answers before returning; starts an asynchronous one
// as one task on the blocking pool and answers from that pool thread; the update commands answer
// from the updater's own thread, holding no thread while they wait. A caller that must answer on
// its own thread posts the reply there. `window` is the label of the calling page.
void dispatch(AppState& state, std::string_view command, nlohmann::json args, std::string window, Reply reply);

// `{"ok":true,"value":V}` or `{"ok":false,"error":"message"}`.
std::string envelope(const Answer& answer);

}  // namespace app
