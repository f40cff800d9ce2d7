#include "app/mcp_features.hpp"

#include "app/mcp_host.hpp"
#include "mcp/page_bridge.hpp"

namespace app {

void plug_mcp(AppState& state, std::shared_ptr<platform::Shell> shell, std::string version, const AppConfig& config,
              std::shared_ptr<mcp::McpServer> server) {
    auto shared = std::make_shared<mcp::App>(mcp::App{mcp_host(shell), state.workspace, std::move(version), config});
    auto json = [](const mcp::McpStatus& status) {
        std::string out;
        mcp::write_json(out, status);
        return out;
    };
    state.features.mcp_set_enabled = [shared, server, json](bool enabled) -> common::Result<std::string> {
        auto status = mcp::mcp_set_enabled(*shared, server, enabled);
        if (!status) return common::fail(status.error());
        return json(*status);
    };
    state.features.mcp_status = [shared, server, json]() -> common::Result<std::string> {
        return json(mcp::mcp_status(*shared, *server));
    };
    state.features.mcp_respond = [server](std::string_view id, const nlohmann::json& result) -> common::Status {
        mcp::mcp_respond(*server, id, result);
        return {};
    };
    // A page that loads afresh (a reload, or after its process ended) knows no call sent before;
    // the calls still waiting for it reach it again. Weak: the shell keeps its listener, and the
    // bridge keeps the shell.
    shell->on_page_ready([weak = std::weak_ptr(shared), server](std::string_view window) {
        if (auto bridge = weak.lock()) mcp::resend_pending_calls(*bridge, *server, window);
    });
}

}  // namespace app
