#pragma once
// What a run may do (the statement authorizer) and when it stops (the progress check).
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

namespace engine {

enum class Policy { ReadOnly, Write };

// Stops a running statement once `cancel` is raised or `deadline` has passed.
struct StopCheck {
    const std::atomic<bool>* cancel = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline;

    bool reached() const;
};

// Holds a statement policy (the connection's authorizer) and a stop check (polled every 1,000
// virtual-machine instructions) on a connection and removes both when it goes, on every path.
// Every action is answered allow or deny, so a denied statement fails to compile with
// "not authorized".
//
// Full-text and R*Tree tables keep their data in shadow tables that the module's own
// statements read and, at connect time, prepare writes for. Under the read-only policy these
// are allowed on the shadow tables alone, and the connection is switched to SQLite's
// defensive mode meanwhile, which refuses every write to a shadow table that is not the
// module's own; a write through the virtual table itself stays denied.
class Policed {
public:
    Policed(sqlite3* db, Policy which, StopCheck stop);
    ~Policed();
    Policed(const Policed&) = delete;
    Policed& operator=(const Policed&) = delete;

    const StopCheck& stop() const { return stop_; }

    // The authorizer's answer to one action; the arguments are those SQLite passes.
    int decide(int action, const char* first, const char* second, const char* schema, const char* trigger) const;

private:
    bool shadow(const char* schema, const char* table) const;

    sqlite3* db_;
    Policy which_;
    StopCheck stop_;  // the progress handler and the authorizer point here, so it never moves
    std::vector<std::pair<std::string, std::string>> shadows_;  // (schema, table), read-only policy only
    int defensive_before_ = 0;
};

}  // namespace engine
