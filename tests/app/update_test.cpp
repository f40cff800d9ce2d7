/*
 * Exercises the updater against the local servers: version ordering, manifest checks, signed
 * downloads, archive unpacking limits, progress events, deadlines, cancellation at shutdown and
 * removal of leftover install folders. The Update fixture gives each test a running UpdateServer,
 * an app folder holding an old executable, a headless shell and one PendingUpdate slot shared by
 * every Updater it builds. A release stored by check() is therefore the one a later install()
 * consumes, and the tests expect install to leave the slot empty whether it succeeds or fails.
 */
#include "app/update/updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/desktop_features.hpp"
#include "app/dispatch.hpp"
#include "app/events.hpp"
#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "app/update/minisign.hpp"
#include "app/update/version.hpp"
#include "common/crypto.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/failure.hpp"
#include "support/proc_status.hpp"
#include "support/temp_dir.hpp"
#include "update_support.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::failure;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using update_testing::Entry;
using update_testing::padded;
using update_testing::tar_gz;
using update_testing::UpdateServer;

// Waits for a reply handed to the updater; an install that succeeded is never answered, so it
// counts as answered with success once the shell was asked for one more restart.
template <class T>
T await(std::future<T>& answer, const std::function<bool()>& restarted = [] { return false; }) {
    // Polls in 10 ms steps for up to 120 s, checking the reply before `restarted`; with the
    // default `restarted` only a reply ends the wait.
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
        if (answer.wait_for(10ms) == std::future_status::ready) return answer.get();
        if (restarted()) return T{};
    }
    return common::fail("no answer within 120 s");
}

// Members are initialized in declaration order, which the defaults rely on: executable is built
// from app_dir and shell from executable.
struct Update : ::testing::Test {
    UpdateServer server;
    TempDir app_dir;
    std::filesystem::path executable = app_dir / "bin/quorvane-sql";
    std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>(executable);
    std::shared_ptr<app::update::PendingUpdate> pending = std::make_shared<app::update::PendingUpdate>();
    app::update::UpdaterConfig config;
    // The content the installed executable must match afterwards: a script header and 300,000
    // filler bytes.
    std::string release = "#!/bin/sh\necho new\n" + std::string(300'000, 'x');

    void SetUp() override {
        // If all five start attempts failed, each test stops here.
        ASSERT_TRUE(server.running());
        std::filesystem::create_directories(executable.parent_path());
        write_file(executable, "old program");
        ::chmod(executable.c_str(), 0755);
        // 0.1.4 is the running version every manifest is compared with; the endpoint, key and CA
        // come from the server, and later tests override single fields by name.
        config = {server.url("/sql/latest.json"), server.key(), (server.dir / "ca.crt").string(), "0.1.4",
                  1024 * 1024, 512 * 1024 * 1024, 64 * 1024 * 1024, 10s, 10s, 30s, 30s, 16 * 1024};
    }

    // Each call runs on an updater of the current `config`, stopped when the call returns.
    common::Result<std::string> check() {
        app::update::Updater updater(config, pending, shell);
        std::promise<common::Result<std::string>> answered;
        auto answer = answered.get_future();
        updater.check([&answered](common::Result<std::string> a) { answered.set_value(std::move(a)); });
        return await(answer);
    }
    common::Status install() {
        app::update::Updater updater(config, pending, shell);
        std::promise<common::Status> answered;
        auto answer = answered.get_future();
        // Exit requests are counted first, so only one added during this install counts as its
        // success.
        const auto restarts = shell->exit_requests().size();
        // The callback gets only a failure message and turns it into a failed Status; a successful
        // install never calls it.
        updater.install([&answered](std::string failure) { answered.set_value(common::fail(std::move(failure))); });
        return await<common::Status>(answer, [&] { return shell->exit_requests().size() > restarts; });
    }

    // Serves `archive` and a manifest offering 0.2.0 with `signature` (signed properly by default).
    void offer(const std::string& archive, std::optional<std::string> signature = std::nullopt, bool length = true) {
        server.serve("/dl/release.tar.gz", "200 OK", archive, length);
        // By default the signature covers these exact archive bytes with the default trusted
        // comment; the check must offer 0.2.0, which puts this release in the slot.
        server.manifest("0.2.0", "/dl/release.tar.gz", signature ? *signature : server.sign(archive));
        ASSERT_EQ(check().value_or(""), R"({"version":"0.2.0","current_version":"0.1.4","notes":"Faster grids."})");
    }

    std::vector<json> progress() {
        std::vector<json> out;
        for (const auto& e : shell->emitted()) {
            EXPECT_EQ(e.event, "update://progress");
            EXPECT_FALSE(e.target);
            out.push_back(json::parse(e.payload));
        }
        return out;
    }

    // Checks that a refused install left no trace: the old content, nothing beside the executable
    // and no restart request.
    void expect_untouched() {
        EXPECT_EQ(read_file(executable), "old program");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(executable.parent_path()),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_FALSE(shell->restart_requested());
    }
};

TEST(UpdateVersion, OrdersBySemanticVersionPrecedence) {
    using app::update::compare;
    using app::update::parse_version;
    // Pairs follow semantic-version precedence: a pre-release sorts before its release, numeric
    // identifiers compare as numbers (beta.2 < beta.11, 0.1.4 < 0.1.10), numeric before
    // alphanumeric (alpha.1 < alpha.beta) and fewer identifiers before more (alpha < alpha.1).
    // Each pair is checked both ways.
    const char* ascending[] = {"0.1.3", "0.1.4-alpha", "0.1.4-alpha.1", "0.1.4-alpha.beta", "0.1.4-beta.2",
                               "0.1.4-beta.11", "0.1.4-rc.1", "0.1.4", "0.1.10", "0.2.0", "1.0.0", "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_LT(compare(*a, *b), 0) << ascending[i];
        EXPECT_GT(compare(*b, *a), 0) << ascending[i];
    }
    // Build metadata after + is ignored; the rejected forms have a missing or fourth part, a
    // leading v, leading zeros, an empty pre-release or build, or a non-numeric part.
    EXPECT_EQ(compare(*parse_version("0.1.4+build.7"), *parse_version("0.1.4")), 0);
    for (const char* bad : {"", "1.0", "v0.2.0", "01.0.0", "0.1.4-", "0.1.4-01", "0.1.x", "1.2.3.4", "0.1.4+"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST_F(Update, CheckOffersOnlyANewerReleaseAndKeepsTheSlotOnFailure) {
    // notes "null" is raw JSON, so the offer reports null notes; versions equal to or below 0.1.4,
    // including its own pre-release, answer null.
    server.manifest("0.1.5", "/dl/x.tar.gz", "sig", "null");
    EXPECT_EQ(check().value_or(""), R"({"version":"0.1.5","current_version":"0.1.4","notes":null})");
    for (const char* same_or_older : {"0.1.4", "0.1.3", "0.1.4-rc.1", "0.0.9"}) {
        server.manifest(same_or_older, "/dl/x.tar.gz", "sig");
        EXPECT_EQ(check().value_or(""), "null") << same_or_older;
    }
    // Nothing newer emptied the slot.
    EXPECT_EQ(failure(install()), app::update::kNothingToInstall);

    server.manifest("0.2.0-beta.1", "/dl/x.tar.gz", "sig");
    EXPECT_EQ(check().value_or(""), R"({"version":"0.2.0-beta.1","current_version":"0.1.4","notes":"Faster grids."})");
    // A 204 with an empty body counts as no update.
    server.serve("/sql/latest.json", "204 No Content", "");
    EXPECT_EQ(check().value_or(""), "null");
    EXPECT_EQ(failure(install()), app::update::kNothingToInstall);

    // The signed bytes differ from anything /dl/x.tar.gz serves; the final install never gets that
    // far, because that path answers 404.
    server.manifest("0.2.0", "/dl/x.tar.gz", server.sign("the 0.2.0 archive"));
    ASSERT_TRUE(check());
    struct Failing {
        std::string status, body;
        const char* message;
    };
    const Failing failing[] = {
        {"500 Internal Server Error", "oops", "Could not check for updates: the update server answered HTTP 500."},
        {"200 OK", "not json", "The update manifest is not valid: "},
        {"200 OK", R"({"version":"1.0","platforms":{}})", "The update manifest is not valid: `version` is not"},
        {"200 OK", R"({"version":2})", "The update manifest is not valid: `version` must be text"},
        {"200 OK", R"({"version":"0.3.0","platforms":{"darwin-aarch64":{}}})",
         "The update 0.3.0 has no release for linux-x86_64."},
        {"200 OK", R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
         "The update manifest is not valid: each platform"},
        {"302 Found", "", "Could not check for updates: Protocol \"http\" not supported"},
        {"200 OK", R"({"version":"0.3.0","platforms":{},"version":"0.4.0"})",
         "The update manifest is not valid: duplicate field `version`"},
    };
    // The 302 answer also carries a Location pointing at plain http; each failure is matched by
    // message prefix, and the second check() runs only when an expectation fails, to print its
    // message.
    for (const auto& f : failing) {
        server.serve("/sql/latest.json", f.status, f.body, true,
                     f.status.starts_with("302") ? "Location: http://localhost:1/sql/latest.json\r\n" : "");
        EXPECT_TRUE(failure(check()).starts_with(f.message)) << f.status << " " << f.body << ": " << failure(check());
    }
    // A plain-http endpoint is refused before anything is sent.
    config.endpoint = "http://localhost:1/sql/latest.json";
    EXPECT_TRUE(failure(check()).starts_with("Could not check for updates: ")) << failure(check());
    // A server the CA does not vouch for.
    config.endpoint = server.url("/sql/latest.json");
    config.ca_file.clear();
    EXPECT_TRUE(failure(check()).starts_with("Could not check for updates: ")) << failure(check());

    // Every failed check left the release of the last good one installable.
    config.ca_file = (server.dir / "ca.crt").string();
    server.serve("/dl/x.tar.gz", "404 Not Found", "");
    // The first install consumes the slot even though it failed, so the next finds nothing.
    EXPECT_EQ(failure(install()), "Could not download the update: the server answered HTTP 404.");
    EXPECT_EQ(failure(install()), app::update::kNothingToInstall);
}

TEST_F(Update, AGoodArchiveReplacesTheExecutableAndTheRestartWaitsForTheQuit) {
    TempDir workspace_dir;
    platform::HeadlessShell& headless = *shell;
    app::BlockingPool pool;
    // A real AppState with open workspaces lets the quit handling be driven after the install.
    app::AppState state(headless, pool);
    ASSERT_TRUE(app::open_workspaces(state, workspace_dir.path()));

    // The README must not appear beside the installed executable.
    offer(tar_gz({{"quorvane-sql", release}, {"README", "notes"}}));
    ASSERT_EQ(failure(install()), "");
    EXPECT_EQ(read_file(executable), release);
    struct stat info {};
    ASSERT_EQ(::stat(executable.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(executable.parent_path()),
                            std::filesystem::directory_iterator()),
              1);  // the private folder is gone

    auto events = progress();
    ASSERT_GE(events.size(), 1u);
    std::uint64_t previous = 0;
    // Each event must report more bytes than the one before, with `downloaded` as its first key;
    // the last one's total equals its count.
    for (const auto& e : events) {
        EXPECT_GT(e["downloaded"].get<std::uint64_t>(), previous);
        previous = e["downloaded"].get<std::uint64_t>();
        EXPECT_EQ(e.dump().substr(0, 14), R"({"downloaded":)");
    }
    EXPECT_EQ(events.back()["total"], events.back()["downloaded"]);

    EXPECT_TRUE(headless.restart_requested());
    // The restart shows up as one exit request with code 0.
    EXPECT_EQ(headless.exit_requests(), std::vector<int>{0});
    // The exit request of the restart is held back like any other until the page approves.
    EXPECT_FALSE(app::on_exit_requested(state));
    // The app asks the page through a quit-request event instead; once the page answers sql_quit,
    // the held exit goes through.
    EXPECT_EQ(headless.emitted().back().event, "sql://quit-request");
    app::Answer quit;
    app::dispatch(state, "sql_quit", json::object(), "main", [&](app::Answer a) { quit = a; });
    EXPECT_EQ(quit.value_or(""), "null");
    EXPECT_TRUE(app::on_exit_requested(state));
    EXPECT_EQ(failure(install()), app::update::kNothingToInstall);
}

TEST_F(Update, ProgressWithoutAnnouncedLengthCarriesNullTotals) {
    std::string archive = tar_gz({{"quorvane-sql", release}});
    // Without Content-Length every total is null, yet the last count still equals the archive
    // size.
    offer(archive, server.sign(archive, true), false);  // legacy "Ed" signature
    ASSERT_EQ(failure(install()), "");
    auto events = progress();
    ASSERT_GE(events.size(), 1u);
    for (const auto& e : events) EXPECT_TRUE(e["total"].is_null()) << e;
    EXPECT_EQ(events.back()["downloaded"].get<std::uint64_t>(), archive.size());
    EXPECT_EQ(read_file(executable), release);

    // A failed emit does not stop the download.
    write_file(executable, "old program");
    // Every emit now fails; after a fresh offer the install must still succeed.
    shell->fail_emits("the page is gone");
    offer(archive);
    EXPECT_EQ(failure(install()), "");
}

TEST_F(Update, BadSignaturesAreRefusedBeforeAnythingIsUnpacked) {
    std::string archive = tar_gz({{"quorvane-sql", release}});
    std::string good = server.sign(archive);
    std::string sig_file = *common::base64_decode(good);
    std::string tampered_comment = sig_file;
    // The trusted comment is found in the decoded signature file and its first seven characters
    // are replaced by as many others, so only the signed comment changes.
    tampered_comment.replace(tampered_comment.find("quorvane-sql 0.2.0"), 7, "QUORVAN");

    struct Case {
        const char* name;
        std::string archive;
        std::string signature;
        std::string key;
    };
    std::string tampered_archive = archive;
    // Flipping the low bit of the middle byte changes the archive by a single bit.
    tampered_archive[tampered_archive.size() / 2] ^= 0x01;
    const Case cases[] = {
        {"tampered archive", tampered_archive, good, server.key()},
        {"other key", archive, server.sign(archive, false, "other.sec"), server.key()},
        {"other configured key", archive, good, server.key("other.pub")},
        {"tampered trusted comment", archive, common::base64(tampered_comment), server.key()},
        {"not base64", archive, "%%%", server.key()},
        {"empty", archive, "", server.key()},
    };
    // config.public_key is swapped per case for the configured-key mismatch; each case must be
    // refused, write nothing and empty the slot.
    for (const auto& c : cases) {
        config.public_key = c.key;
        offer(c.archive, c.signature);
        EXPECT_EQ(failure(install()), app::update::kBadSignature) << c.name;
        expect_untouched();
        EXPECT_EQ(failure(install()), app::update::kNothingToInstall) << c.name;
    }
}

// Whoever can change the manifest holds no key, but can serve an older signed release under a
// newer version: the signed trusted comment must name the version offered.
TEST_F(Update, ASignedReleaseInstallsOnlyUnderTheVersionItsSignatureNames) {
    std::string archive = tar_gz({{"quorvane-sql", release}});
    // Each comment is validly signed but differs from the exact expected one: an older version, a
    // pre-release, a trailing space, free text or a timestamp-and-file form.
    for (const char* comment : {"quorvane-sql 0.1.0", "quorvane-sql 0.2.0-rc.1", "quorvane-sql 0.2.0 ",
                                "quorvane-sql release", "timestamp:1765000000\tfile:release.tar.gz"}) {
        offer(archive, server.sign(archive, false, "key.sec", comment));
        EXPECT_EQ(failure(install()), std::string("The update was refused: it offers version 0.2.0, but its ") +
                                          "signature is for \"" + comment + "\".");
        expect_untouched();
        EXPECT_TRUE(shell->emitted().empty()) << comment << ": refused before anything was downloaded";
        EXPECT_EQ(failure(install()), app::update::kNothingToInstall) << comment;
    }
    // The same archive, signed with exactly the expected comment, installs.
    offer(archive, server.sign(archive, false, "key.sec", "quorvane-sql 0.2.0"));
    EXPECT_EQ(failure(install()), "");
    EXPECT_EQ(read_file(executable), release);
}

TEST_F(Update, UnsafeArchivesAreRefusedWithNothingWritten) {
    // Each set holds one entry the install must reject: a parent-folder escape, one reached
    // through a subfolder, an absolute path placed before the executable, the executable as a
    // symlink, a symlinked folder and a FIFO.
    const std::vector<std::vector<Entry>> unsafe = {
        {{"quorvane-sql", release}, {"../escaped", "x"}},
        {{"quorvane-sql", release}, {"sub/../../escaped", "x"}},
        {{"/tmp/qvsql-absolute-entry", "x"}, {"quorvane-sql", release}},
        {{"quorvane-sql", "", AE_IFLNK, "/bin/sh"}},
        {{"quorvane-sql", release}, {"lib", "", AE_IFLNK, "/etc"}},
        {{"fifo", "", AE_IFIFO}, {"quorvane-sql", release}},
    };
    for (const auto& entries : unsafe) {
        offer(tar_gz(entries));
        auto outcome = install();
        EXPECT_TRUE(failure(outcome).starts_with("The update archive holds an entry that cannot be installed safely"))
            << entries.front().name << ": " << failure(outcome);
        expect_untouched();
        EXPECT_FALSE(std::filesystem::exists(app_dir.path() / "escaped"));
        EXPECT_FALSE(std::filesystem::exists("/tmp/qvsql-absolute-entry"));
    }
    struct Refused {
        std::vector<Entry> entries;
        const char* message;
    };
    // A directory under the executable's name counts as missing, and a leading ./ names the same
    // member, making it a duplicate.
    const Refused refused[] = {
        {{{"other-program", release}}, "The update archive does not contain quorvane-sql."},
        {{{"quorvane-sql", "", AE_IFDIR}}, "The update archive does not contain quorvane-sql."},
        {{{"quorvane-sql", release}, {"./quorvane-sql", "second"}},
         "The update archive holds quorvane-sql more than once."},
    };
    for (const auto& r : refused) {
        offer(tar_gz(r.entries));
        EXPECT_EQ(failure(install()), r.message);
        expect_untouched();
    }
    // These bytes are not a gzip tar, yet they are validly signed, so the failure comes from
    // reading the archive.
    offer("not an archive at all");
    EXPECT_TRUE(failure(install()).starts_with("The update archive cannot be read")) << failure(install());
    expect_untouched();
}


// What this process wrote through write(2) so far, and its peak resident memory, from /proc.
std::uint64_t bytes_written() {
    // Reads the wchar line, the count of bytes this process passed to write calls; tests compare
    // readings taken around an install.
    constexpr std::string_view kField = "wchar: ";
    std::istringstream in(read_file("/proc/self/io"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(kField)) return std::stoull(line.substr(kField.size()));
    ADD_FAILURE() << kField << " not in /proc/self/io";
    return 0;
}
std::uint64_t peak_kib() { return testing_support::status_kib(::getpid(), "VmHWM"); }
// Resets the peak that VmHWM reports, so the next reading covers only what follows.
void reset_peak() { write_file("/proc/self/clear_refs", "5"); }

TEST_F(Update, OnlyTheExecutableIsUnpackedAndItsSizeIsBounded) {
    // The bound is a setting: a small one lets payloads many times past it be packed quickly.
    config.max_executable = 1024 * 1024;
    // large is 64 MiB against the 1 MiB bound.
    const std::size_t large = 64 * config.max_executable;
    // A small archive whose executable would unpack to 64 times the bound: refused, with nothing written.
    std::string bomb = tar_gz({padded("quorvane-sql", "#!/bin/sh\n", large)});
    // The zero runs compress so well that the whole archive stays under 256 KiB.
    ASSERT_LT(bomb.size(), config.max_executable / 4);
    offer(bomb);
    auto before = bytes_written();
    EXPECT_EQ(failure(install()), "The update archive's quorvane-sql is larger than 1048576 bytes.");
    std::printf("%zu-byte archive of a %zu-byte executable: %llu bytes written\n", bomb.size(), large,
                static_cast<unsigned long long>(bytes_written() - before));
    // Under 512 KiB written shows the oversized executable was stopped long before its 64 MiB.
    EXPECT_LT(bytes_written() - before, config.max_executable / 2);
    expect_untouched();

    // 64 times the bound beside the executable is never unpacked: only the executable is written.
    offer(tar_gz({{"quorvane-sql", release}, padded("share/data.bin", "", large), {"README", "notes"}}));
    before = bytes_written();
    ASSERT_EQ(failure(install()), "");
    // Less than the 1 MiB bound written shows the 64 MiB data file was skipped.
    EXPECT_LT(bytes_written() - before, config.max_executable);
    EXPECT_EQ(read_file(executable), release);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(executable.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(Update, AnUnsignedLargeArchiveIsRefusedWithFlatMemory) {
    constexpr std::size_t kSize = 300u * 1024 * 1024;
    server.serve_large("/dl/big.tar.gz", kSize);
    // The signature covers other data, so the full 300 MiB is downloaded before verification
    // refuses it.
    server.manifest("0.2.0", "/dl/big.tar.gz", server.sign("some other release"));
    ASSERT_TRUE(check());
    reset_peak();
    const auto baseline = peak_kib();
    EXPECT_EQ(failure(install()), app::update::kBadSignature);
    const auto peak = peak_kib();
    auto events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["downloaded"], kSize);
    std::printf("300 MiB unsigned archive: peak resident %llu KiB, %llu KiB above the %llu KiB before it\n",
                static_cast<unsigned long long>(peak), static_cast<unsigned long long>(peak - baseline),
                static_cast<unsigned long long>(baseline));
    // 64 × 1024 KiB is 64 MiB, well under the 300 MiB download, so the whole archive was never
    // resident at once.
    EXPECT_LT(peak - baseline, 64u * 1024) << "KiB above the baseline";
    expect_untouched();
}

struct UpdateTransfers : Update {
    // A trickle server using the update server's certificate, announcing 1,000,000 bytes at one
    // byte per 200 ms.
    update_testing::TrickleServer trickle{server.dir / "server.crt", server.dir / "server.key", 1'000'000, 200ms};
};

TEST_F(UpdateTransfers, ATricklingCheckEndsAtItsDeadlineWithoutHoldingAWorkerAndASecondCheckJoinsIt) {
    config.endpoint = trickle.url("/sql/latest.json");
    // The deadline is 2 s, while the trickle server delivers 5 body bytes per second.
    config.check_deadline = 2s;
    app::BlockingPool pool;
    app::AppState state(*shell, pool);
    auto updater = std::make_shared<app::update::Updater>(config, pending, shell);
    // Both dispatched checks reach this one shared Updater.
    state.features.update_check = [updater](auto reply) { updater->check(std::move(reply)); };

    std::promise<app::Answer> first_answered, second_answered;
    auto first = first_answered.get_future(), second = second_answered.get_future();
    const auto started = std::chrono::steady_clock::now();
    app::dispatch(state, "update_check", json::object(), "main", [&](app::Answer a) { first_answered.set_value(a); });
    app::dispatch(state, "update_check", json::object(), "main", [&](app::Answer a) { second_answered.set_value(a); });
    // No BlockingPool thread is used for a check, neither while it runs nor after it timed out.
    EXPECT_EQ(pool.threads(), 0u);
    auto answer = await(first);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(failure(answer).starts_with("Could not check for updates: Operation timed out after ")) << failure(answer);
    // The second check gets the first one's answer, and a single connection shows it made no
    // request of its own.
    EXPECT_EQ(failure(await(second)), failure(answer));
    EXPECT_LT(took, 15s);
    EXPECT_EQ(pool.threads(), 0u);
    EXPECT_EQ(trickle.connections(), 1);
}

TEST_F(UpdateTransfers, ATricklingArchiveEndsBelowTheMinimumAverageRate) {
    **pending->lock("") = app::update::Release{"0.2.0", std::nullopt, trickle.url("/dl/slow.tar.gz"),
                                                         server.sign("the 0.2.0 archive")};
    // After a 1 s grace the average must reach 1000 bytes per second, but the trickle delivers 5,
    // so the download is cut off.
    config.rate_grace = 1s;
    config.min_rate = 1000;
    EXPECT_EQ(failure(install()),
              "Could not download the update: the download was slower than 1000 bytes per second on average");
    expect_untouched();
}

TEST_F(UpdateTransfers, AFolderThatCannotBeWrittenIsFoundBeforeAnythingIsDownloaded) {
    // Not even the superuser may create folders in /sys.
    shell = std::make_shared<platform::HeadlessShell>("/sys/quorvane-sql");
    **pending->lock("") = app::update::Release{"0.2.0", std::nullopt, trickle.url("/dl/release.tar.gz"),
                                                         server.sign("the 0.2.0 archive")};
    // The folder is checked before any connection: the trickle server sees none and no progress
    // event is emitted.
    EXPECT_EQ(failure(install()), "The update cannot be installed because /sys is not writable for you. Install the "
                                  "new release in a folder you can write to, or ask your administrator to update it.");
    EXPECT_EQ(trickle.connections(), 0);
    EXPECT_TRUE(shell->emitted().empty());
}

TEST_F(UpdateTransfers, QuittingCancelsTheRunningCheckAndAnswersLaterOnesAtOnce) {
    app::BlockingPool pool;
    app::AppState state(*shell, pool);
    app::AppContext context;
    context.identity.version = "0.1.4";
    context.updater = {trickle.url("/sql/latest.json"), server.key(), (server.dir / "ca.crt").string()};
    // plug_desktop wires the update commands into state from this context, with the trickle server
    // as the manifest endpoint, so the check hangs until cancelled.
    app::plug_desktop(state, shell, app::AppConfig{}, context);
    auto call = [&state](const char* command) {
        auto answered = std::make_shared<std::promise<app::Answer>>();
        auto answer = answered->get_future();
        app::dispatch(state, command, json::object(), "main", [answered](app::Answer a) { answered->set_value(a); });
        return answer;
    };

    auto running = call("update_check");
    // Waits until the check has connected, so shutdown has a running check to cancel.
    for (auto until = std::chrono::steady_clock::now() + 30s; trickle.connections() == 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the check never reached the server";
        std::this_thread::sleep_for(10ms);
    }
    app::shut_down(state);
    // shut_down must have answered the running check before returning; later calls are answered at
    // once, a check as cancelled and an install with nothing to install.
    ASSERT_EQ(running.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(failure(running.get()), app::update::kCancelled);
    for (const char* command : {"update_check", "update_install"}) {
        auto later = call(command);
        ASSERT_EQ(later.wait_for(0s), std::future_status::ready) << command;
        EXPECT_EQ(failure(later.get()), command == std::string("update_check") ? app::update::kCancelled
                                                                                  : app::update::kNothingToInstall);
    }
}

TEST_F(Update, LeftoverInstallFoldersAreRemovedAtStart) {
    auto bin = executable.parent_path();
    TempDir elsewhere;
    write_file(elsewhere / "keep", "x");
    // Only folders named .update- plus exactly six letters or digits are expected to go, with
    // their contents. Kept are names too short, too long, with other characters or without the
    // dot, and a file and a symlink with matching names, whose target must keep its contents.
    for (const char* name : {".update-a1B2c3", ".update-ZZZZZZ"}) {
        std::filesystem::create_directories(bin / name / "nested");
        write_file(bin / name / "nested/download", std::string(4096, 'x'));
    }
    const char* kept[] = {".update-short", ".update-a1b2c3d", ".update-ab_cd!", "update-abcdef"};
    for (const char* name : kept) std::filesystem::create_directories(bin / name);
    write_file(bin / ".update-file01", "not a folder");
    std::filesystem::create_directory_symlink(elsewhere.path(), bin / ".update-link01");

    app::remove_update_leftovers(*shell);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(bin)) left.insert(entry.path().filename().string());
    std::set<std::string> expected(std::begin(kept), std::end(kept));
    expected.insert({"quorvane-sql", ".update-file01", ".update-link01"});
    EXPECT_EQ(left, expected);
    EXPECT_EQ(read_file(elsewhere / "keep"), "x");
}

}  // namespace
