// The refusal of a batch of far more than 50 statements: its time and the memory it takes, in a
// child process per dialect so that each peak is its own. The text is 900 KB of "SELECT 1;".
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "measure.hpp"
#include "remote/policy.hpp"

namespace {

void refuse_in_child(remote::Dialect dialect, const char* name, const std::string& sql) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long start = bench::status_kib("VmRSS:");
        std::string answer;
        const double took = bench::seconds([&] {
            auto batch = remote::policy::parse_batch({dialect, sql});
            answer = batch ? "accepted" : batch.error();
        });
        std::printf("%-10s %zu bytes refused in %.4f s, peak RSS growth %ld KiB: %s\n", name, sql.size(), took,
                    bench::status_kib("VmHWM:") - start, answer.c_str());
        std::fflush(stdout);
        _exit(answer == remote::policy::kStatementCount ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%s: the batch was not refused\n", name);
}

}  // namespace

int main() {
    std::string sql;
    while (sql.size() + 9 <= 900'000) sql += "SELECT 1;";
    refuse_in_child(remote::Dialect::postgres, "PostgreSQL", sql);
    refuse_in_child(remote::Dialect::mysql, "MySQL", sql);
}
