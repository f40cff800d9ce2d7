#pragma once
// "sources.json": the recent-file list as it is stored.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "engine/workspace.hpp"

namespace engine {

inline constexpr std::size_t kRecentLimit = 40;

// Either record may be an object (other keys ignored) or an array of its values in key order.
// Failures are the JSON reader's text, naming "struct Catalog" or "struct Remembered" when the
// shape is wrong.
common::Result<Catalog> parse_catalog(std::string_view text);
// Compact, keys in declared order, no trailing line break.
std::string catalog_json(const Catalog& catalog);

}  // namespace engine
