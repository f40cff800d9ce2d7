// Naming a header of 40,000 equal fields, the worst case of de-duplication (target: under 1 s).
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "common/csv_reader.hpp"
#include "engine/csv_inference.hpp"

namespace {

// Writes a header of state.range(0) copies of the field "a" to a temporary file, reads it back
// once, and times only column_names on that record; the file is already removed when the timing
// loop starts.
void BM_RepeatedHeaderNames(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "qvsql-bench-header-names.csv";
    {
        std::string line = "a";
        // The line starts with one "a", so the loop adds range(0) - 1 more: with 20000 it appends
        // 19999 ",a" pieces for 20000 equal fields.
        for (std::int64_t i = 1; i < state.range(0); ++i) line += ",a";
        std::ofstream(path) << line << "\n";
    }
    auto reader = common::CsvReader::open(path, ',', true);
    // If the reader could not be opened, `first` becomes a failed Result, so the single check
    // below covers both failures.
    auto first = reader ? reader->headers() : common::Result<const common::CsvRecord*>(common::fail("unread"));
    std::filesystem::remove(path);
    if (!first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(engine::column_names(**first, true));
}

BENCHMARK(BM_RepeatedHeaderNames)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
