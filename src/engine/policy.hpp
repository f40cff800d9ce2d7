#pragma once
// What a run may do (the statement authorizer) and when it stops (the progress check).
#include <atomic>
#include <chrono>
#include <optional>

#include <sqlite3.h>

namespace engine {

enum class Policy { ReadOnly, Write };

// Installs the statement policy as the connection's authorizer. Every action is answered
// allow or deny, so a denied statement fails to compile with "not authorized".
void policy(sqlite3* db, Policy which = Policy::ReadOnly);

// Stops a running statement once `cancel` is raised or `deadline` has passed.
struct StopCheck {
    const std::atomic<bool>* cancel = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline;

    bool reached() const;
};

// Holds a policy and a stop check (polled every 1,000 virtual-machine instructions) on a
// connection and removes both when it goes, on every path.
class Policed {
public:
    Policed(sqlite3* db, Policy which, StopCheck stop);
    ~Policed();
    Policed(const Policed&) = delete;
    Policed& operator=(const Policed&) = delete;

    const StopCheck& stop() const { return stop_; }

private:
    sqlite3* db_;
    StopCheck stop_;  // the progress handler points here, so it never moves
};

}  // namespace engine
