#include "app/update/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "app/events.hpp"
#include "app/update/minisign.hpp"
#include "app/update/version.hpp"
#include "common/crypto.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/failure.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::failure;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

void run(const std::string& command) {
    ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
}

struct Entry {
    Entry(std::string name, std::string content, unsigned type = AE_IFREG, std::string link = {})
        : name(std::move(name)), content(std::move(content)), type(type), link(std::move(link)) {}
    std::string name;
    std::string content;
    unsigned type;
    std::string link;  // symlink target
};

// A tar.gz written by libarchive, so tests can hold names that `tar` itself would refuse.
std::string tar_gz(const std::vector<Entry>& entries) {
    std::string out(64 * 1024 * 1024, '\0');
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

// A local HTTPS update server: `openssl s_server -HTTP` answering each path with a file that
// holds the whole response, behind a test CA, plus a minisign key pair.
class UpdateServer {
public:
    UpdateServer() {
        auto d = dir.path().string();
        run("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
            "-subj /CN=qvsql-test-ca -keyout ca.key -out ca.crt -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign");
        run("cd " + d + " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
            "-keyout server.key -out server.csr");
        write_file(dir / "ext.cnf", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
        run("cd " + d + " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile ext.cnf -out server.crt");
        run("cd " + d + " && minisign -G -W -p key.pub -s key.sec && minisign -G -W -p other.pub -s other.sec");
        std::filesystem::create_directories(dir / "www/sql");
        for (int attempt = 0; attempt < 5 && !pid_; ++attempt) start();
    }
    ~UpdateServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    bool running() const { return pid_ > 0; }
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
    std::string key(const char* name = "key.pub") const { return common::base64(read_file(dir / name)); }

    // The whole response to GET `path`.
    void serve(const std::string& path, const std::string& status, const std::string& body, bool length = true,
               const std::string& headers = "") {
        std::filesystem::create_directories((dir / ("www" + path)).parent_path());
        write_file(dir / ("www" + path), "HTTP/1.1 " + status + "\r\n" + headers +
                                             (length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
                                             "\r\n" + body);
    }

    // The Base64 minisign signature file of `data`, as a manifest carries it.
    std::string sign(const std::string& data, bool legacy = false, const char* secret = "key.sec") const {
        write_file(dir / "signed", data);
        run("cd " + dir.path().string() + " && minisign -S " + (legacy ? "-l " : "") + "-s " + secret +
            " -m signed -t 'quorvane-sql release'");
        return common::base64(read_file(dir / "signed.minisig"));
    }

    void manifest(const std::string& version, const std::string& archive_path, const std::string& signature,
                  const std::string& notes = R"("Faster grids.")") {
        serve("/sql/latest.json", "200 OK",
              R"({"version":")" + version + R"(","notes":)" + notes + R"(,"pub_date":"2026-12-01T00:00:00Z",)" +
                  R"("platforms":{"linux-x86_64":{"url":")" + url(archive_path) + R"(","signature":")" + signature +
                  R"("}}})");
    }

    TempDir dir;

private:
    void start() {
        auto probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(probe);
        port_ = ntohs(address.sin_port);

        pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            if (::chdir((dir / "www").c_str()) != 0) ::_exit(127);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string accept = "127.0.0.1:" + std::to_string(port_);
            ::execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert", "../server.crt",
                     "-key", "../server.key", "-HTTP", nullptr);
            ::_exit(127);
        }
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // the port was taken: try another
            try {
                ::close(testing_support::connect_loopback(port_));
                pid_ = pid;
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(20ms);
            }
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    std::uint16_t port_ = 0;
    pid_t pid_ = 0;
};

struct Update : ::testing::Test {
    UpdateServer server;
    TempDir app_dir;
    std::filesystem::path executable = app_dir / "bin/quorvane-sql";
    std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>(executable);
    app::update::PendingUpdate pending;
    app::update::UpdaterConfig config;
    std::string release = "#!/bin/sh\necho new\n" + std::string(300'000, 'x');

    void SetUp() override {
        ASSERT_TRUE(server.running());
        std::filesystem::create_directories(executable.parent_path());
        write_file(executable, "old program");
        ::chmod(executable.c_str(), 0755);
        config = {server.url("/sql/latest.json"), server.key(), (server.dir / "ca.crt").string(), "0.1.4",
                  1024 * 1024, 64 * 1024 * 1024, 10s, 10s};
    }

    common::Result<std::string> check() { return app::update::update_check(pending, config); }
    common::Status install() { return app::update::update_install(pending, *shell, config); }

    // Serves `archive` and a manifest offering 0.2.0 with `signature` (signed properly by default).
    void offer(const std::string& archive, std::optional<std::string> signature = std::nullopt, bool length = true) {
        server.serve("/dl/release.tar.gz", "200 OK", archive, length);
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
    const char* ascending[] = {"0.1.3", "0.1.4-alpha", "0.1.4-alpha.1", "0.1.4-alpha.beta", "0.1.4-beta.2",
                               "0.1.4-beta.11", "0.1.4-rc.1", "0.1.4", "0.1.10", "0.2.0", "1.0.0", "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_LT(compare(*a, *b), 0) << ascending[i];
        EXPECT_GT(compare(*b, *a), 0) << ascending[i];
    }
    EXPECT_EQ(compare(*parse_version("0.1.4+build.7"), *parse_version("0.1.4")), 0);
    for (const char* bad : {"", "1.0", "v0.2.0", "01.0.0", "0.1.4-", "0.1.4-01", "0.1.x", "1.2.3.4", "0.1.4+"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST_F(Update, CheckOffersOnlyANewerReleaseAndKeepsTheSlotOnFailure) {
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
    server.serve("/sql/latest.json", "204 No Content", "");
    EXPECT_EQ(check().value_or(""), "null");
    EXPECT_EQ(failure(install()), app::update::kNothingToInstall);

    server.manifest("0.2.0", "/dl/x.tar.gz", "sig");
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
    };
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
    EXPECT_EQ(failure(install()), "Could not download the update: the server answered HTTP 404.");
    EXPECT_EQ(failure(install()), app::update::kNothingToInstall);
}

TEST_F(Update, AGoodArchiveReplacesTheExecutableAndTheRestartWaitsForTheQuit) {
    TempDir workspace_dir;
    platform::HeadlessShell& headless = *shell;
    app::BlockingPool pool;
    app::AppState state(headless, pool);
    ASSERT_TRUE(app::open_workspaces(state, workspace_dir.path()));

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
    for (const auto& e : events) {
        EXPECT_GT(e["downloaded"].get<std::uint64_t>(), previous);
        previous = e["downloaded"].get<std::uint64_t>();
        EXPECT_EQ(e.dump().substr(0, 14), R"({"downloaded":)");
    }
    EXPECT_EQ(events.back()["total"], events.back()["downloaded"]);

    EXPECT_TRUE(headless.restart_requested());
    EXPECT_EQ(headless.exit_requests(), std::vector<int>{0});
    // The exit request of the restart is held back like any other until the page approves.
    EXPECT_FALSE(app::on_exit_requested(state));
    EXPECT_EQ(headless.emitted().back().event, "sql://quit-request");
    app::Answer quit;
    app::dispatch(state, "sql_quit", json::object(), "main", [&](app::Answer a) { quit = a; });
    EXPECT_EQ(quit.value_or(""), "null");
    EXPECT_TRUE(app::on_exit_requested(state));
    EXPECT_EQ(failure(install()), app::update::kNothingToInstall);
}

TEST_F(Update, ProgressWithoutAnnouncedLengthCarriesNullTotals) {
    std::string archive = tar_gz({{"quorvane-sql", release}});
    offer(archive, server.sign(archive, true), false);  // legacy "Ed" signature
    ASSERT_EQ(failure(install()), "");
    auto events = progress();
    ASSERT_GE(events.size(), 1u);
    for (const auto& e : events) EXPECT_TRUE(e["total"].is_null()) << e;
    EXPECT_EQ(events.back()["downloaded"].get<std::uint64_t>(), archive.size());
    EXPECT_EQ(read_file(executable), release);

    // A failed emit does not stop the download.
    write_file(executable, "old program");
    shell->fail_emits("the page is gone");
    offer(archive);
    EXPECT_EQ(failure(install()), "");
}

TEST_F(Update, BadSignaturesAreRefusedBeforeAnythingIsUnpacked) {
    std::string archive = tar_gz({{"quorvane-sql", release}});
    std::string good = server.sign(archive);
    std::string sig_file = *common::base64_decode(good);
    std::string tampered_comment = sig_file;
    tampered_comment.replace(tampered_comment.find("quorvane-sql release"), 7, "QUORVAN");

    struct Case {
        const char* name;
        std::string archive;
        std::string signature;
        std::string key;
    };
    std::string tampered_archive = archive;
    tampered_archive[tampered_archive.size() / 2] ^= 0x01;
    const Case cases[] = {
        {"tampered archive", tampered_archive, good, server.key()},
        {"other key", archive, server.sign(archive, false, "other.sec"), server.key()},
        {"other configured key", archive, good, server.key("other.pub")},
        {"tampered trusted comment", archive, common::base64(tampered_comment), server.key()},
        {"not base64", archive, "%%%", server.key()},
        {"empty", archive, "", server.key()},
    };
    for (const auto& c : cases) {
        config.public_key = c.key;
        offer(c.archive, c.signature);
        EXPECT_EQ(failure(install()), app::update::kBadSignature) << c.name;
        expect_untouched();
        EXPECT_EQ(failure(install()), app::update::kNothingToInstall) << c.name;
    }
}

TEST_F(Update, UnsafeArchivesAreRefusedWithNothingWritten) {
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
    offer(tar_gz({{"other-program", release}}));
    EXPECT_EQ(failure(install()), "The update archive does not contain quorvane-sql.");
    expect_untouched();
    offer("not an archive at all");
    EXPECT_TRUE(failure(install()).starts_with("The update archive cannot be read")) << failure(install());
    expect_untouched();
}

}  // namespace
