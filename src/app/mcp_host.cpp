/*
 * Adapts the platform shell to the bridge's host interface. A private class forwards each host
 * call (emitting events, checking and titling windows, locating the executable) to the shared
 * shell unchanged. `mcp_host` hands that class out behind the interface pointer.
 */
#include "app/mcp_host.hpp"

namespace app {
namespace {

class ShellHost final : public mcp::Host {
public:
    explicit ShellHost(std::shared_ptr<platform::Shell> shell) : shell_(std::move(shell)) {}

    [[nodiscard]] std::optional<std::string> emit(std::string_view window, std::string_view event,
                                    std::string_view payload) override {
        // An engaged result is the shell's error text, passed back to the bridge as it is.
        return shell_->emit(window, event, payload);
    }
    bool window_exists(std::string_view label) override { return shell_->window_exists(label); }
    std::optional<std::string> window_title(std::string_view label) override { return shell_->window_title(label); }
    common::Result<std::filesystem::path> executable_path() override { return shell_->executable_path(); }

private:
    std::shared_ptr<platform::Shell> shell_;
};

}  // namespace

std::shared_ptr<mcp::Host> mcp_host(std::shared_ptr<platform::Shell> shell) {
    return std::make_shared<ShellHost>(std::move(shell));
}

}  // namespace app
