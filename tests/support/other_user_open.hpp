#pragma once
// What opening a file read-only answers another local user: "opened", or the refusal. Root
// reads and writes anywhere, so as root the open runs as an unprivileged user (needs folders
// that user may reach); otherwise as the user running the test.
#include <filesystem>
#include <string>

#include "engine/workspace.hpp"
#include "support/other_user.hpp"

namespace testing_support {

// `app` is the other user's application folder, which it must be able to create.
inline std::string open_as_other_user(const std::filesystem::path& app, const std::filesystem::path& file) {
    const auto attempt = [&]() -> std::string {
        auto other = engine::Workspace::create_new(app);
        if (!other) return other.error();
        auto info = (*other)->open(file, false);
        return info ? "opened" : info.error();
    };
    return can_act_as_other_user() ? as_other_user(attempt).value_or("no answer") : attempt();
}

}  // namespace testing_support
