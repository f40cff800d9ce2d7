#pragma once
// Running SQL on a local SQLite source: `Workspace::execute` with its time limit made explicit,
// so tests can shorten it.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "records/records.hpp"

namespace engine {

class Workspace;

struct RunLimits {
    // How long a run with the read-only flag may take.
    std::chrono::milliseconds read_only_time{10'000};
};

common::Result<records::QueryResult> execute_with(Workspace& workspace, std::string_view id, std::string_view sql,
                                         std::uint64_t offset, bool read_only, bool ai, const RunLimits& limits);

}  // namespace engine
