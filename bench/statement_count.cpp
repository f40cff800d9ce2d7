// The refusal of a batch of far more than 50 statements: its time and the memory it takes, in a
// child process per dialect so that each peak is its own. The text is 900 KB of "SELECT 1;".
#include <cstdio>
#include <functional>
#include <string>

#include "measure.hpp"
#include "remote/policy.hpp"

namespace {

void refuse_in_child(remote::Dialect dialect, const char* name, const std::string& sql) {
    const bool refused = bench::peak_in_child(
        [&] {
            return [&] {
                auto batch = remote::policy::parse_batch({dialect, sql});
                return batch ? std::string("accepted") : batch.error();
            };
        },
        [&](const std::string& answer, const bench::Peak& peak) {
            std::printf("%-10s %zu bytes refused in %.4f s, peak RSS growth %ld KiB: %s\n", name, sql.size(),
                        peak.seconds, peak.growth_kib(), answer.c_str());
            return answer == remote::policy::kStatementCount;
        });
    if (!refused) std::printf("%s: the batch was not refused\n", name);
}

}  // namespace

int main() {
    std::string sql;
    while (sql.size() + 9 <= 900'000) sql += "SELECT 1;";
    refuse_in_child(remote::Dialect::postgres, "PostgreSQL", sql);
    refuse_in_child(remote::Dialect::mysql, "MySQL", sql);
}
