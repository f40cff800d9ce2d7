#pragma once
// The updater: `check` reads the release manifest and keeps the newer release it offers in the
// pending slot; `install` takes that release out of the slot, streams its archive to a private
// folder beside the executable, checks its minisign signature from the file before anything is
// unpacked, installs it and asks the shell for a restart.
//
// All network work runs on one thread of the updater's own, an event loop over libcurl's multi
// interface: no command holds a thread while it waits, one transfer runs at a time, a check asked
// for while another runs joins it, and `stop` (at quit) cancels what runs and what waits.
// Answers come from that thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/update/manifest.hpp"
#include "app/update/transfer.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"
#include "platform/shell.hpp"

namespace app::update {

inline constexpr const char* kNothingToInstall = "No update is ready to install.";
inline constexpr const char* kCancelled = "The update was stopped because the app is closing.";

// `PendingUpdate`: locked only to replace or take its content, never across the network.
using PendingUpdate = common::Guarded<std::optional<Release>>;

struct UpdaterConfig {
    std::string endpoint;
    std::string public_key;  // Base64 of the minisign public key file
    std::string ca_file;     // trusted in place of the system's certificates when not empty
    std::string current_version;
    std::size_t max_manifest;
    std::size_t max_archive;
    std::uint64_t max_executable;
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds stall_timeout;
    std::chrono::milliseconds check_deadline;  // the whole manifest transfer
    std::chrono::milliseconds rate_grace;      // the archive's time before `min_rate` applies
    std::uint64_t min_rate;                    // the archive's average bytes per second after that
};

class Updater {
public:
    // `UpdateInfo` as JSON, or "null" when the manifest offers nothing newer.
    using CheckReply = std::function<void(common::Result<std::string>)>;
    // Called only on failure, with its message: after a successful install the shell restarts
    // the application and the reply is kept unanswered until the process ends.
    using InstallReply = std::function<void(std::string failure)>;

    Updater(UpdaterConfig config, std::shared_ptr<PendingUpdate> pending, std::shared_ptr<platform::Shell> shell);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // A failed check leaves the slot as it was.
    void check(CheckReply reply);
    // Takes the slot's release now; emits "update://progress" to every window per received chunk.
    void install(InstallReply reply);
    // Ends the running transfer and answers everything waiting with `kCancelled`; later calls are
    // answered the same way at once.
    void stop();

private:
    struct Job {
        std::optional<Release> release;  // an install's; none for a check
        std::vector<CheckReply> checks;
        InstallReply installed;
    };

    common::Status enqueue(Job& job);
    std::optional<Job> next_job();
    void run();
    void run_check(Job job);
    void run_install(Job job);
    common::Result<std::string> check_now();
    common::Status install_now(const Release& release);
    common::Result<Fetched> drive(Transfer& transfer);
    TransferRules rules(std::size_t max_bytes) const;

    const UpdaterConfig config_;
    const std::shared_ptr<PendingUpdate> pending_;
    const std::shared_ptr<platform::Shell> shell_;
    CURLM* multi_ = nullptr;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<CheckReply> joining_;  // checks asked for while one runs
    bool check_running_ = false;
    std::vector<InstallReply> restarting_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace app::update
