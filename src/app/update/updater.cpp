/*
 * Runs the updater's check and install commands on one worker thread that starts on the first
 * successful enqueue. `check` and `install` wrap their replies in a `Job` and queue it under
 * `mutex_`. `run` takes jobs from `next_job` and sends each to `run_check` or `run_install`. Those
 * fetch through `drive`, which pumps the shared multi handle until the transfer ends or
 * `stopping_` is set. `stop` sets that flag, wakes both the condition variable and the multi poll,
 * joins the thread, and answers jobs still queued with `kCancelled`. Checks coalesce through
 * `joining_` and `check_running_`.
 */
#include "app/update/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "app/update/install.hpp"
#include "app/update/minisign.hpp"
#include "app/update/staging.hpp"
#include "app/update/version.hpp"
#include "common/json_writer.hpp"
#include "common/os_error.hpp"

namespace app::update {
namespace {

constexpr const char* kSlotFailed = "The update state is unavailable. Restart the app.";
constexpr const char* kNoNetwork = "the network library could not start";
constexpr const char* kDownloadName = "download";

// Builds a JSON object with the keys "downloaded" and "total". "total" is null when the server
// announced no length.
std::string progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    std::string payload = "{";
    common::json::key(payload, "downloaded");
    common::json::uint(payload, downloaded);
    payload += ",";
    common::json::key(payload, "total");
    if (total) common::json::uint(payload, *total);
    else payload += "null";
    payload += "}";
    return payload;
}

// The release's signed trusted comment must name the version the manifest offered, which
// `read_manifest` already found newer than the running one.
common::Status check_signed_version(const Release& release, std::string_view public_key) {
    // The comment is read from the release's signature with the configured public key; any failure
    // there is passed on unchanged.
    auto comment = signed_comment(public_key, release.signature);
    if (!comment) return common::fail(comment.error());
    if (*comment != release_comment(release.version))
        return common::fail("The update was refused: it offers version " + release.version +
                            ", but its signature is for \"" + *comment + "\".");
    return {};
}

}  // namespace

Updater::Updater(UpdaterConfig config, std::shared_ptr<PendingUpdate> pending, std::shared_ptr<platform::Shell> shell)
    : config_(std::move(config)), pending_(std::move(pending)), shell_(std::move(shell)) {
    // `multi_` stays null when libcurl's process-wide start failed. `enqueue` then refuses every
    // job, so no worker thread is ever started.
    if (network_ready()) multi_ = curl_multi_init();
}

Updater::~Updater() {
    // `stop` joins the worker before the multi handle is cleaned up, because `drive` uses that
    // handle on the worker.
    stop();
    if (multi_) curl_multi_cleanup(multi_);
}

void Updater::check(CheckReply reply) {
    {
        std::lock_guard lock(mutex_);
        // Once stopping, a new check neither joins nor merges. It falls through to `enqueue`,
        // which answers it with `kCancelled`.
        if (!stopping_) {
            // `check_running_` is set by `next_job` when a check leaves the queue. Replies added
            // to `joining_` get that same check's outcome.
            if (check_running_) {
                joining_.push_back(std::move(reply));
                return;
            }
            // A check still waiting in the queue takes this reply too, so repeated calls cost one
            // manifest fetch.
            for (auto& job : queue_)
                if (!job.release) {
                    job.checks.push_back(std::move(reply));
                    return;
                }
        }
    }
    Job job;
    job.checks.push_back(std::move(reply));
    // `enqueue` leaves the job untouched on failure, so the only reply is still at
    // `checks.front()`.
    if (auto queued = enqueue(job); !queued) job.checks.front()(common::fail(queued.error()));
}

void Updater::install(InstallReply reply) {
    std::optional<Release> release;
    {
        // The slot is locked only long enough to move the release out; the download runs later
        // with no lock held.
        auto slot = pending_->lock(kSlotFailed);
        if (!slot) return reply(slot.error());
        // Taking the release empties the slot. A second install before the next check gets
        // `kNothingToInstall`.
        release = std::exchange(**slot, std::nullopt);
    }
    if (!release) return reply(kNothingToInstall);
    Job job{std::move(release), {}, std::move(reply)};
    if (auto queued = enqueue(job); !queued) job.installed(queued.error());
}

void Updater::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the mutex so `next_job`'s wait predicate cannot miss it. The
        // release store pairs with the acquire load in `drive`.
        stopping_.store(true, std::memory_order_release);
        // Queued jobs are taken out here and answered only after the lock is released and the
        // worker joined.
        dropped = std::exchange(queue_, {});
    }
    wake_.notify_all();
    // This interrupts `curl_multi_poll` in `drive`, so a running transfer is abandoned without
    // waiting out the poll timeout.
    if (multi_) curl_multi_wakeup(multi_);
    // When `stop` runs on the worker thread itself, joining would throw, so that case is skipped.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    for (auto& job : dropped) {
        for (auto& reply : job.checks) reply(common::fail(kCancelled));
        if (job.installed) job.installed(kCancelled);
    }
}

// On failure `job` is left with its replies for the caller to answer; `kCancelled` once stopped.
common::Status Updater::enqueue(Job& job) {
    std::lock_guard lock(mutex_);
    // This is checked under the same lock that `stop` sets the flag under, so no job can land in a
    // queue that `stop` has already drained.
    if (stopping_) return common::fail(kCancelled);
    if (!multi_) return common::fail(std::string("Updates cannot run: ") + kNoNetwork + ".");
    if (!thread_.joinable()) {
        try {
            // `std::thread` throws `std::system_error` when the system cannot create the thread.
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return common::fail(std::string("Updates cannot run: the update thread could not start: ") + e.what());
        }
    }
    queue_.push_back(std::move(job));
    wake_.notify_one();
    return {};
}

std::optional<Updater::Job> Updater::next_job() {
    std::unique_lock lock(mutex_);
    // Wakes on a queued job or on `stop`. After `stop`, the queue is already empty and the loop in
    // `run` ends.
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return std::nullopt;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // A check's replies move into `joining_`, so `run_check` answers them together with any that
    // join while it runs.
    if (!job.release) {
        // From here on a new check joins this one instead of queueing another.
        check_running_ = true;
        joining_ = std::exchange(job.checks, {});
    }
    return job;
}

void Updater::run() {
    while (auto job = next_job()) {
        if (job->release) run_install(std::move(*job));
        else run_check(std::move(*job));
    }
}

// The job's own replies were moved out in `next_job`; every reply comes from `joining_`.
void Updater::run_check(Job) {
    auto outcome = check_now();
    std::vector<CheckReply> waiting;
    {
        std::lock_guard lock(mutex_);
        // Clearing `check_running_` together with taking `joining_` means a later check queues a
        // new job instead of joining one that already finished.
        waiting = std::exchange(joining_, {});
        check_running_ = false;
    }
    // A failure after `stop` began is reported as `kCancelled` rather than as whatever error the
    // interrupted transfer produced.
    if (!outcome && stopping_) outcome = common::fail(kCancelled);
    for (auto& reply : waiting) reply(outcome);
}

void Updater::run_install(Job job) {
    auto outcome = install_now(*job.release);
    if (outcome) {
        // On success the reply is kept in `restarting_` and never called, as `InstallReply`
        // promises.
        shell_->request_restart();
        std::lock_guard lock(mutex_);
        restarting_.push_back(std::move(job.installed));
        return;
    }
    job.installed(stopping_ ? kCancelled : outcome.error());
}

common::Result<Fetched> Updater::drive(Transfer& transfer) {
    if (curl_multi_add_handle(multi_, transfer.handle()) != CURLM_OK) return common::fail(kNoNetwork);
    std::optional<CURLcode> done;
    // Acquire pairs with the release store in `stop`.
    while (!done && !stopping_.load(std::memory_order_acquire)) {
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        // All pending messages are drained; only a done message for this transfer's handle ends
        // the loop.
        while (CURLMsg* message = curl_multi_info_read(multi_, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.handle()) done = message->data.result;
        // Woken early by `stop`.
        if (!done) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // The handle leaves the multi handle on every path, before the transfer is finished or
    // dropped.
    curl_multi_remove_handle(multi_, transfer.handle());
    if (!done) return common::fail(kCancelled);
    return transfer.finish(*done);
}

TransferRules Updater::rules(std::size_t max_bytes) const {
    // `deadline`, `rate_grace` and `min_rate` stay 0 (none); `check_now` and `install_now` each
    // set the ones for their kind.
    return {max_bytes, config_.ca_file, config_.connect_timeout, config_.stall_timeout};
}

common::Result<std::string> Updater::check_now() {
    // The configured version is parsed before any request, so a malformed one fails without
    // network use.
    auto running = parse_version(config_.current_version);
    if (!running) return common::fail("The running version " + config_.current_version + " is not a semantic version.");
    auto manifest_rules = rules(config_.max_manifest);
    manifest_rules.deadline = config_.check_deadline;
    auto transfer = Transfer::create(config_.endpoint, manifest_rules, std::nullopt);
    if (!transfer) return common::fail("Could not check for updates: " + transfer.error());
    auto fetched = drive(**transfer);
    if (!fetched) return common::fail("Could not check for updates: " + fetched.error());

    std::optional<Release> found;
    // 200 carries a manifest and 204 offers nothing, so the slot is cleared and "null" answered.
    // Any other status fails and leaves the slot as it was.
    if (fetched->status == 200) {
        auto read = read_manifest(fetched->body, *running);
        if (!read) return common::fail(read.error());
        found = std::move(*read);
    } else if (fetched->status != 204) {
        return common::fail("Could not check for updates: the update server answered HTTP " +
                            std::to_string(fetched->status) + ".");
    }
    std::string answer = found ? update_info(*found, config_.current_version) : "null";
    // The slot is written only after a successful fetch and read.
    auto slot = pending_->lock(kSlotFailed);
    if (!slot) return common::fail(slot.error());
    **slot = std::move(found);
    return answer;
}

common::Status Updater::install_now(const Release& release) {
    // The signed version is checked before any folder or file is created.
    if (auto offered = check_signed_version(release, config_.public_key); !offered) return offered;
    auto executable = shell_->executable_path();
    if (!executable) return common::fail("The update cannot be installed: " + executable.error());
    auto staging = Staging::create(executable->parent_path());
    if (!staging) return common::fail(staging.error());
    const auto archive = staging->path() / kDownloadName;
    // `O_EXCL` requires a fresh file in the new staging folder; mode 0600 keeps it readable only
    // by the owner.
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return common::fail("The update cannot be installed: " + common::last_os_error());

    std::uint64_t downloaded = 0;
    // Runs on the worker thread once per received chunk; `downloaded` accumulates across chunks. A
    // failed emit is ignored, so it does not stop the download.
    auto progress = [this, &downloaded](std::size_t chunk, std::optional<std::uint64_t> total) {
        downloaded += chunk;
        (void)shell_->emit(std::nullopt, "update://progress", progress_payload(downloaded, total));
    };
    auto archive_rules = rules(config_.max_archive);
    archive_rules.rate_grace = config_.rate_grace;
    archive_rules.min_rate = config_.min_rate;
    auto transfer = Transfer::create(release.url, archive_rules, fd, progress);
    // Both paths leave the outcome in `fetched`, so the descriptor is closed exactly once below.
    auto fetched = transfer ? drive(**transfer) : common::Result<Fetched>(common::fail(transfer.error()));
    // The close happens before any early return, so the descriptor is released even when the
    // download failed. A close error is reported only when the download itself succeeded with 200.
    const bool closed = ::close(fd) == 0;
    if (!fetched) return common::fail("Could not download the update: " + fetched.error());
    if (fetched->status != 200)
        return common::fail("Could not download the update: the server answered HTTP " +
                            std::to_string(fetched->status) + ".");
    if (!closed) return common::fail("Could not download the update: " + common::last_os_error());
    // The signature is checked against the file on disk before `install_archive` unpacks anything.
    if (auto verified = verify_minisign(archive, config_.public_key, release.signature); !verified) return verified;
    return install_archive(archive, *executable, staging->path(), config_.max_executable);
}

}  // namespace app::update
