// One CSV record of 1 GiB (a single field of plain bytes between two short records), previewed,
// imported and saved as an edited copy. Each is refused, and none may hold the record: each runs
// in a child process, and the growth of its peak resident memory over what it held before the
// operation is printed with its time and its answer. Target: growth within a few times the
// 64 MiB record bound for import and save, and within a read buffer or two for the preview.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "engine/csv_import.hpp"
#include "engine/csv_options.hpp"
#include "engine/csv_preview.hpp"
#include "engine/csv_save.hpp"
#include "engine/workspace.hpp"
#include "measure.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kRecordBytes = 1ull << 30;

void generate(const fs::path& csv) {
    std::ofstream out(csv, std::ios::binary);
    out << "a,b\n1,2\n3,";
    const std::string chunk(1 << 20, 'x');
    for (std::uint64_t written = 0; written < kRecordBytes; written += chunk.size()) out << chunk;
    out << "\n4,5\n";
    if (!out.flush()) bench::die("cannot write the CSV");
}

// Runs `operation` on a fresh workspace in a child process and prints its answer, time and
// memory. The peak is reset once the workspace and the source are open.
void measure(const char* name, const fs::path& csv,
             const std::function<std::string(engine::Workspace&, const std::string& id)>& operation) {
    const bool ran = bench::peak_in_child(
        [&] {
            auto workspace = engine::Workspace::create_new(bench::scratch / "app");
            if (!workspace) _exit(2);
            auto info = (*workspace)->open(csv, false);
            if (!info) _exit(3);
            return [&operation, workspace = std::move(*workspace), id = info->id] { return operation(*workspace, id); };
        },
        [&](const std::string& answer, const bench::Peak& peak) {
            std::printf("%-8s %6.2f s  peak RSS %7ld KiB  growth %7ld KiB  answer: %s\n", name, peak.seconds,
                        peak.peak_kib, peak.growth_kib(), answer.c_str());
            return true;
        });
    if (!ran) bench::die(std::string(name) + " failed to run");
}

template <class T>
std::string answer_of(const common::Result<T>& result) {
    return result ? "accepted" : result.error();
}

}  // namespace

int main() {
    const fs::path dir = bench::make_scratch();
    const fs::path csv = dir / "long.csv";
    generate(csv);
    const engine::CsvOptions options{"auto", true};
    measure("preview", csv, [&](engine::Workspace& ws, const std::string& id) {
        return answer_of(ws.preview(id, options, 0));
    });
    measure("import", csv, [&](engine::Workspace& ws, const std::string& id) {
        auto analysis = ws.analysis();
        if (!analysis) return analysis.error();
        auto before = engine::fingerprint(csv);
        return answer_of(ws.import_csv(id, analysis->id, options, "t", {{0, "a", "TEXT"}, {1, "b", "TEXT"}},
                                       before.value_or("")));
    });
    measure("save", csv, [&](engine::Workspace& ws, const std::string& id) {
        auto before = engine::fingerprint(csv);
        return answer_of(ws.save_csv(id, dir / "copy.csv", options, before.value_or(""), {}));
    });
    fs::remove_all(dir);
    return 0;
}
