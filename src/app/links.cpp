#include "app/links.hpp"

#include <array>
#include <string>

#include "common/unicode.hpp"

namespace app {

common::Status open_external(platform::Shell& shell, std::string_view url) {
    constexpr std::array<std::string_view, 3> kAccepted{"https://", "http://", "mailto:"};
    std::string lower = common::ascii_lower(std::string(url));
    for (auto prefix : kAccepted)
        if (lower.starts_with(prefix)) return shell.open_url(url);
    return common::fail(kLinkRefused);
}

}  // namespace app
