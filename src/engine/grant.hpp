#pragma once
// Checks of a source's AI grant, each taken under its lock and released at once.
#include "common/result.hpp"
#include "engine/workspace.hpp"

namespace engine {

// Nothing when the grant holds `access`; `refusal` when it does not, or the failed-lock message.
inline common::Status require_grant(Source& source, bool AiGrant::*access, const char* refusal) {
    auto grant = source.grant.lock();
    if (!grant) return std::unexpected(std::move(grant.error()));
    if (!((**grant).*access)) return common::fail(refusal);
    return {};
}

}  // namespace engine
