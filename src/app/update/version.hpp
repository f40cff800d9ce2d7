#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional "-pre.release" and "+build"), compared by the
// precedence rules of Semantic Versioning 2.0.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::update {

struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // identifiers after '-', empty for a release
};

std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive as `a` precedes, equals or follows `b`; build metadata is ignored.
int compare(const Version& a, const Version& b);

}  // namespace app::update
