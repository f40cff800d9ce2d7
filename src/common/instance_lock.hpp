#pragma once
// One running copy of the application per user: a lock on a file in the application directory,
// held for as long as the process runs. It needs no session bus (a root shell, `ssh -X` or a bare
// X session has none), and the system drops it when the process ends, however it ends.
#include <filesystem>
#include <optional>

#include "common/fd.hpp"
#include "common/result.hpp"

namespace common {

inline constexpr const char* kInstanceLockFile = ".instance.lock";

// The lock, held while this lives. It belongs to its own open file, so no other descriptor of
// the file, and no child process, can drop or keep it.
class InstanceLock {
public:
    explicit InstanceLock(Fd file) : file_(std::move(file)) {}

private:
    Fd file_;
};

// Takes the lock in `directory`, creating both when missing. Nothing when another process
// holds it; the failure names the file that could not be made or opened.
Result<std::optional<InstanceLock>> take_instance_lock(const std::filesystem::path& directory);

// Whether a process holds the lock in `directory`, found without taking it, so that asking
// never makes a starting copy believe another one runs.
bool instance_lock_held(const std::filesystem::path& directory);

}  // namespace common
