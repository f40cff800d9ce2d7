// Connecting, disconnecting and dropping sessions against the real servers of the fixture.
#include <netinet/in.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/db_admin.hpp"
#include "support/eventually.hpp"
#include "support/remote_requests.hpp"
#include "support/servers.hpp"
#include "remote/workspace.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::Admin;
using testing_support::mysql;
using testing_support::postgres;
using testing_support::Servers;
using testing_support::TempDir;

// The children of this process whose program is `ssh`.
std::vector<pid_t> ssh_children() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        if (!(stat >> pid >> comm >> state >> parent)) continue;
        if (parent == ::getpid() && comm == "(ssh)" && state != "Z") found.push_back(std::stoi(pid));
    }
    return found;
}

// Adds SSH options pointing at the fixture's local SSH server. The request is taken by value, so
// callers keep their original.
remote::ConnectRequest tunnelled(remote::ConnectRequest r) {
    const auto& s = Servers::get();
    r.profile.ssh = remote::SshOptions{"127.0.0.1", s.port("SSH_PORT"), s["SSH_USER"], s["SSH_KEY"], s["SSH_KNOWN_HOSTS"]};
    return r;
}

// A loopback listener that accepts and then, optionally, sends `greeting` and goes silent.
struct Listener {
    // The socket is made in the member initialiser, before the constructor body binds it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    std::thread server;
    int peer = -1;
    explicit Listener(std::string greeting = "") {
        sockaddr_in a{};
        // The port stays zero, so the kernel picks a free loopback port, which getsockname then
        // reports.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Accepts one client and never reads from it, so the peer waits until its own time limit.
        server = std::thread([this, greeting] {
            peer = ::accept(fd, nullptr, nullptr);
            // The (void)! discards the write result without a compiler warning; the greeting is
            // sent once.
            if (peer >= 0 && !greeting.empty()) (void)!::write(peer, greeting.data(), greeting.size());
        });
    }
    // Shutting down the listening socket wakes an accept that is still blocked, so join returns
    // even when no client ever connected.
    ~Listener() {
        ::shutdown(fd, SHUT_RDWR);
        server.join();
        if (peer >= 0) ::close(peer);
        ::close(fd);
    }
};

// Every test gets a fresh folder. open() creates further workspaces over that same folder, so they
// share its connections.json.
struct Connect : ::testing::Test {
    TempDir dir;
    std::shared_ptr<remote::RemoteWorkspace> ws = open();

    std::shared_ptr<remote::RemoteWorkspace> open(remote::Limits limits = {}) {
        // Dereferencing the result assumes create_new succeeded.
        return *remote::RemoteWorkspace::create_new(dir.path(), limits);
    }
    std::string saved_file() {
        std::ifstream in(dir / "connections.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Connect, DirectSessionsOpenSaveAndRefuseASecondConnect) {
    for (auto request : {postgres(), mysql()}) {
        auto info = ws->connect(request);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->id, remote::profile_id(request.profile));
        EXPECT_EQ(info->kind, request.profile.kind);
        EXPECT_EQ(info->revision, 0u);
        EXPECT_FALSE(info->writable);
        EXPECT_FALSE(info->path.ends_with("(SSH)"));
        // Connecting the same profile again is refused while its source is open.
        EXPECT_EQ(ws->connect(request).error(),
                  "This connection is already open. Select it in Explorer, or disconnect before connecting again.");
        {
            // While the session lock is held elsewhere, connect reports busy rather than already
            // open. The lock is released at the end of this block.
            auto source = *ws->source(info->id);
            auto held = source->session.try_lock();
            EXPECT_EQ(ws->connect(request).error(), "This connection is busy.");
        }
    }
    auto saved = *ws->profiles();
    ASSERT_EQ(saved.size(), 2u);
    // The last profile connected (mysql) is listed first.
    EXPECT_EQ(saved[0].kind, "mysql");
    EXPECT_EQ(saved_file().find("secret"), std::string::npos);
    // A new workspace over the same folder reads both profiles back from the file.
    EXPECT_EQ((*remote::RemoteWorkspace::create_new(dir.path()))->profiles()->size(), 2u);
    EXPECT_EQ(ws->sources()->size(), 2u);
}

TEST_F(Connect, StaleSourceIsReplacedAndTheOldConnectionEnds) {
    auto request = postgres();
    auto first = ws->connect(request);
    ASSERT_TRUE(first) << first.error();
    auto old = *ws->source(first->id);
    {
        auto session = old->session.try_lock();
        ASSERT_TRUE(session);
        (*session)->writable = true;
        // Disconnecting with server cancel returns no warning. It bumps the revision, clears
        // writable, and drops both the connection and the cancel handle.
        EXPECT_EQ(remote::disconnect(**session, true, ws->limits()), "");
        EXPECT_EQ((*session)->revision, 1u);
        EXPECT_FALSE((*session)->writable);
        EXPECT_FALSE((*session)->connection || (*session)->cancel);
    }
    // The source now has no connection, so the same profile connects again. This gives a new
    // source and session at revision 0 while the saved profile is reused, not duplicated.
    auto second = ws->connect(request);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->session, first->session);
    EXPECT_EQ(second->revision, 0u);
    EXPECT_NE(*ws->source(second->id), old);
    EXPECT_EQ(ws->profiles()->size(), 1u);
}

TEST_F(Connect, ServerRefusalsLeaveNothingBehind) {
    struct Case {
        remote::ConnectRequest request;
        const char* starts;
        const char* contains;
    };
    auto wrong_pg = postgres();
    wrong_pg.password = "nope";
    auto unknown_pg = postgres();
    unknown_pg.profile.database = "missing_db";
    auto empty_pg = postgres();
    // An empty password is still sent and is refused by the server, not by the checks.
    empty_pg.password = "";
    auto wrong_my = mysql();
    wrong_my.password = "nope";
    auto unknown_my = mysql();
    unknown_my.profile.database = "missing_db";
    const Case cases[] = {
        {wrong_pg, "PostgreSQL connection failed: ", "password authentication failed"},
        {unknown_pg, "PostgreSQL connection failed: ", "\"missing_db\" does not exist"},
        {empty_pg, "PostgreSQL connection failed: ", "password"},
        {wrong_my, "MySQL connection failed: ", "Access denied"},
        {unknown_my, "MySQL connection failed: ", "missing_db"},
    };
    for (const auto& c : cases) {
        auto info = ws->connect(c.request);
        ASSERT_FALSE(info) << c.starts;
        EXPECT_TRUE(info.error().starts_with(c.starts)) << info.error();
        EXPECT_NE(info.error().find(c.contains), std::string::npos) << info.error();
    }
    // The profile is saved only after a successful connect, so every refusal leaves no file,
    // profile or source.
    EXPECT_FALSE(std::filesystem::exists(dir / "connections.json"));
    EXPECT_TRUE(ws->profiles()->empty());
    EXPECT_TRUE(ws->sources()->empty());
}

TEST_F(Connect, TlsVerifiesChainAndName) {
    const auto& s = Servers::get();
    Admin admin;
    std::string database = admin.database();
    for (auto make : {&postgres, &mysql}) {
        auto good = make("localhost", "verify", s["CA"]);
        // PostgreSQL uses the admin's database, so the pg_stat_ssl count below sees only this
        // test's session.
        if (good.profile.kind == "postgres") good.profile.database = database;
        auto info = ws->connect(good);
        ASSERT_TRUE(info) << info.error();
        // The certificate names only "localhost".
        auto by_address = ws->connect(make("127.0.0.1", "verify", s["CA"]));
        ASSERT_FALSE(by_address);
        EXPECT_TRUE(by_address.error().find("connection failed: ") != std::string::npos) << by_address.error();
        // The system store alone does not trust the test CA; never a fallback to plaintext.
        auto no_ca = ws->connect(make("localhost", "verify", std::nullopt));
        ASSERT_FALSE(no_ca);
        EXPECT_TRUE(no_ca.error().find("connection failed: ") != std::string::npos) << no_ca.error();
        auto missing_ca = ws->connect(make("localhost", "verify", (dir / "none.pem").string()));
        ASSERT_FALSE(missing_ca);
        EXPECT_TRUE(missing_ca.error().find("connection failed: ") != std::string::npos) << missing_ca.error();
    }
    // Exactly one TLS session on that database: the verified one. None of the failed attempts
    // stays connected.
    EXPECT_EQ(admin.value("SELECT count(*) FROM pg_stat_ssl JOIN pg_stat_activity USING (pid) "
                          "WHERE datname = '" + database + "' AND ssl"),
              "1");
}

TEST_F(Connect, CaFileMustBeARegularFileOfBoundedSize) {
    const auto& s = Servers::get();
    const std::string fifo = (dir / "ca.fifo").string(), big = (dir / "big.pem").string(),
                      folder = (dir / "ca.d").string(), missing = (dir / "none.pem").string();
    // A FIFO would block any reader that opened it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    // A genuine certificate first: only the size is wrong.
    std::string bundle = testing_support::read_file(s["CA"]);
    while (bundle.size() <= 4 * 1024 * 1024) bundle += "# padding line of a bundle far larger than any CA store\n";
    testing_support::write_file(big, bundle);
    const struct {
        std::string path, says;
    } cases[] = {
        {fifo, "Could not read the CA file " + fifo + ": " + fifo + " is not a regular file."},
        {big, "The CA file " + big +
                  " is larger than 4 MiB. Choose the certificate of the authority that signed the server's certificate."},
        {folder, "Could not read the CA file " + folder + ": Is a directory (os error 21)"},
        {missing, "Could not read the CA file " + missing + ": No such file or directory (os error 2)"},
    };
    // Every refusal must arrive before the 5-second connect limit. This shows the file is judged
    // before any blocking read and without waiting for a timeout.
    const auto limit = std::chrono::seconds(5);
    auto limited = open({.connect = limit});
    for (auto make : {&postgres, &mysql}) {
        for (const auto& c : cases) {
            auto request = make("localhost", "verify", c.path);
            auto started = std::chrono::steady_clock::now();
            auto info = limited->connect(request);
            ASSERT_FALSE(info) << c.path;
            EXPECT_EQ(info.error(), (request.profile.kind == "postgres" ? "PostgreSQL" : "MySQL") +
                                        std::string(" connection failed: ") + c.says);
            // Times each attempt separately, so one slow refusal is caught on its own.
            EXPECT_LT(std::chrono::steady_clock::now() - started, limit) << c.path;
        }
    }
    // Nothing of the refused files reached the client: a verified MySQL connect right after works.
    auto good = limited->connect(mysql("localhost", "verify", s["CA"]));
    EXPECT_TRUE(good) << good.error();
}

TEST_F(Connect, VerifiedSessionsKeepTheCaBytesTheyReadNotThePath) {
    const auto& s = Servers::get();
    const auto ca = dir / "ca.pem";
    for (auto make : {&postgres, &mysql}) {
        // Overwriting restores a real CA file in the second round, after the FIFO from the first
        // was removed.
        std::filesystem::copy_file(s["CA"], ca, std::filesystem::copy_options::overwrite_existing);
        auto info = ws->connect(make("localhost", "verify", ca.string()));
        ASSERT_TRUE(info) << info.error();
        // The path now names a FIFO, which would block any reader: the server-side cancel opens a
        // second verified connection all the same, from the bytes read at connect.
        std::filesystem::remove(ca);
        ASSERT_EQ(::mkfifo(ca.c_str(), 0600), 0);
        auto source = *ws->source(info->id);
        auto started = std::chrono::steady_clock::now();
        // Disconnecting with server cancel finishes within 5 s although the path now names a FIFO.
        // So the cancel connection does not reopen the path.
        EXPECT_EQ(remote::disconnect(**source->session.try_lock(), true, ws->limits()), "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        std::filesystem::remove(ca);
    }
}

TEST_F(Connect, SilentServerTimesOutWithinTheLimit) {
    // Connect limit of 700 ms. The silent listener accepts but never answers, so only the limit
    // can end the attempt.
    auto quick = open({.connect = std::chrono::milliseconds(700)});
    for (auto make : {&postgres, &mysql}) {
        Listener silent;
        auto request = make("127.0.0.1", "disabled", std::nullopt);
        request.profile.port = silent.port;
        auto started = std::chrono::steady_clock::now();
        auto info = quick->connect(request);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), "Database connection timed out. Check the host, network, TLS, and SSH destination.");
        // The 3-second bound leaves room above the 700 ms limit while still catching a connect
        // that ignores it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
}

TEST_F(Connect, FailedSaveFailsTheConnectAndClosesTheConnection) {
    // A non-empty folder where the profiles file should be makes the save fail after the server
    // has accepted the login.
    std::filesystem::create_directories(dir / "connections.json" / "inside");
    Admin admin;
    auto request = postgres();
    request.profile.database = admin.database();
    auto info = ws->connect(request);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "Connection profile could not be saved: Is a directory (os error 21)");
    EXPECT_TRUE(ws->sources()->empty());
    EXPECT_TRUE(ws->profiles()->empty());
    // The server lists a closed session until its backend has exited, which takes a while on a
    // busy machine.
    EXPECT_TRUE(testing_support::eventually([&] { return admin.sessions(request.profile.database) == 0; },
                                            std::chrono::seconds(60)));
}

TEST_F(Connect, CancelAfterTheBackendEndedWarnsAndStillCloses) {
    Admin admin;
    auto info = ws->connect(postgres());
    ASSERT_TRUE(info) << info.error();
    auto source = *ws->source(info->id);
    auto session = source->session.try_lock();
    ASSERT_TRUE(session);
    // For PostgreSQL the cancel handle holds the backend pid as an int32 alternative.
    auto pid = std::to_string(std::get<std::int32_t>((*session)->cancel->id));
    EXPECT_EQ(admin.value("SELECT pg_terminate_backend(" + pid + ")"), "t");
    // Disconnect must run only after the backend has really gone, or the cancel could still reach
    // it.
    ASSERT_TRUE(testing_support::eventually(
        [&] { return admin.value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) == "0"; },
        std::chrono::seconds(60)));
    auto warning = remote::disconnect(**session, true, ws->limits());
    // The warning is compared exactly, leading space included. The connection is dropped despite
    // the warning.
    EXPECT_EQ(warning, " Server cancellation could not be confirmed: The original PostgreSQL backend no longer exists.");
    EXPECT_FALSE((*session)->connection);

    // MySQL's KILL QUERY on an idle connection succeeds without a warning.
    auto my = ws->connect(mysql());
    ASSERT_TRUE(my) << my.error();
    auto my_source = *ws->source(my->id);
    EXPECT_EQ(remote::disconnect(**my_source->session.try_lock(), true, ws->limits()), "");
}

TEST_F(Connect, UnresponsiveCancelTimesOut) {
    Listener silent;
    remote::ConnectOptions options;
    options.kind = "postgres";
    options.host = "127.0.0.1";
    options.port = silent.port;
    options.user = "u";
    options.database = "d";
    // A cancel handle built by hand against a listener that never answers.
    remote::CancelConnection handle{options, std::int32_t{1}};
    auto started = std::chrono::steady_clock::now();
    // cancel_backend takes an absolute deadline, here 500 ms ahead; the 2-second check confirms
    // the deadline is kept.
    auto cancelled = remote::cancel_backend(handle, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    EXPECT_EQ(cancelled.error(), "Server cancellation timed out.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(Connect, TunnelPerEngineEndsWithCloseDisconnectAndShutdown) {
    for (auto make : {&postgres, &mysql}) {
        auto request = tunnelled(make("127.0.0.1", "disabled", std::nullopt));
        auto info = ws->connect(request);
        ASSERT_TRUE(info) << info.error();
        EXPECT_TRUE(info->path.ends_with(" (SSH)")) << info->path;
        auto source = *ws->source(info->id);
        std::filesystem::path folder;
        {
            auto session = source->session.try_lock();
            ASSERT_TRUE(session);
            // The folder path is copied out while the session is locked, for checks after the
            // source is gone.
            folder = (*session)->tunnel->folder();
        }
        EXPECT_TRUE(folder.filename().string().starts_with("qvsql-ssh-"));
        // The tunnel folder must be readable, writable and searchable by its owner alone.
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        // Exactly one ssh child per open tunnel.
        EXPECT_EQ(ssh_children().size(), 1u);
        if (request.profile.kind == "postgres") {
            // Disconnect ends the tunnel; the source stays open without a connection.
            EXPECT_EQ(remote::disconnect(**source->session.try_lock(), false, ws->limits()), "");
            EXPECT_TRUE(ws->close(info->id));
        } else {
            EXPECT_TRUE(ws->close(info->id));
        }
        // The test drops its own reference to the source before checking that the ssh child and
        // folder are gone.
        source.reset();
        EXPECT_TRUE(ssh_children().empty());
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
    // The shutdown stops a tunnel even while a running query holds its session.
    auto info = ws->connect(tunnelled(mysql()));
    ASSERT_TRUE(info) << info.error();
    auto source = *ws->source(info->id);
    auto held = source->session.try_lock();
    ASSERT_TRUE(held);
    auto folder = (*held)->tunnel->folder();
    // drop_all ends the tunnel even though this test still holds the session lock. The source is
    // then gone and lookups return kReconnect.
    ws->drop_all();
    EXPECT_TRUE(ssh_children().empty());
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(ws->source(info->id).error(), remote::kReconnect);
}

TEST_F(Connect, VerifiedTlsRunsEndToEndThroughTheTunnel) {
    const auto& s = Servers::get();
    Admin admin;
    std::string database = admin.database();
    for (auto make : {&postgres, &mysql}) {
        auto good = tunnelled(make("localhost", "verify", s["CA"]));
        if (good.profile.kind == "postgres") good.profile.database = database;
        auto info = ws->connect(good);
        ASSERT_TRUE(info) << info.error();
        EXPECT_TRUE(info->path.ends_with(" (SSH)"));
        // The name checked is the profile's host, not the socket's or the relay's.
        auto by_address = ws->connect(tunnelled(make("127.0.0.1", "verify", s["CA"])));
        ASSERT_FALSE(by_address);
        EXPECT_NE(by_address.error().find("connection failed: "), std::string::npos) << by_address.error();
        if (good.profile.kind == "postgres") {
            // Named as the user gave it, never as the loopback relay, also when the user's address
            // is another spelling of the relay's.
            for (const std::string host : {"127.0.0.1", "127.1"}) {
                auto refused = host == "127.0.0.1" ? by_address : ws->connect(tunnelled(make(host, "verify", s["CA"])));
                ASSERT_FALSE(refused);
                const std::string named = "PostgreSQL connection failed: connection to server at \"" + host +
                                          "\", port " + s["PG_PORT"] + " failed: server certificate for \"localhost\"";
                EXPECT_TRUE(refused.error().starts_with(named)) << refused.error();
                if (host != "127.0.0.1") {
                    // For "127.1" the relay's own address never appears in the error.
                    EXPECT_EQ(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();
                }
            }
        }
        auto no_ca = ws->connect(tunnelled(make("localhost", "verify", std::nullopt)));
        ASSERT_FALSE(no_ca);
        EXPECT_NE(no_ca.error().find("connection failed: "), std::string::npos) << no_ca.error();
        // Only the good session's tunnel remains, so each failed attempt shut down its own ssh
        // child.
        EXPECT_EQ(ssh_children().size(), 1u) << "failed attempts leave no tunnel";
        if (good.profile.kind == "postgres") {
            EXPECT_EQ(admin.value("SELECT count(*) FROM pg_stat_ssl JOIN pg_stat_activity USING (pid) "
                                  "WHERE datname = '" + database + "' AND ssl"),
                      "1");
        }
        // Statements run over the verified connection, rows streamed through relay and tunnel.
        auto ran = ws->perform(info->id, "SELECT 'through' AS way", 0, false);
        ASSERT_TRUE(ran) << ran.error();
        // First result set, first row, first column.
        EXPECT_EQ(ran->sets.at(0).rows.at(0).at(0).value, "through");
        // A server-side cancel reaches the server through the same relay.
        auto source = *ws->source(info->id);
        // Server-side cancel goes out over the relay and must return no warning.
        EXPECT_EQ(remote::disconnect(**source->session.try_lock(), true, ws->limits()), "");
        EXPECT_TRUE(ws->close(info->id));
        source.reset();
        EXPECT_TRUE(ssh_children().empty());
    }
}

// Signals sent to every thread of the process, again and again, while it runs: a handler
// installed with SA_RESTART, as libraries install theirs, so only the waits the kernel never
// restarts (timed socket reads and writes, polls) see them, as they see a child's SIGCHLD.
class SignalStorm {
public:
    SignalStorm() {
        struct sigaction action {};
        // Empty handler: the signal only interrupts waits. A captureless lambda converts to the
        // handler pointer.
        action.sa_handler = [](int) {};
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGUSR1, &action, &previous_);
        // The sender blocks SIGUSR1 for itself, then signals every other thread of the process
        // every 200 µs.
        sender_ = std::thread([this] {
            sigset_t own;
            sigemptyset(&own);
            sigaddset(&own, SIGUSR1);
            ::pthread_sigmask(SIG_BLOCK, &own, nullptr);
            // The sender's own thread id, read through the raw syscall, so it can skip itself.
            const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
            while (!stop_.load()) {
                // The task list is read again each round, so threads started during the connect
                // are signalled too.
                for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                    const pid_t tid = std::stoi(task.path().filename());
                    if (tid != self) (void)::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR1);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~SignalStorm() {
        // Stops and joins the sender before changing the disposition, so no new signals arrive
        // while the handler is being restored.
        stop_ = true;
        sender_.join();
        // A signal sent but not yet taken by a thread the machine has not run since would meet
        // the default action and end the test: ignoring the signal drops what is pending.
        ::signal(SIGUSR1, SIG_IGN);
        ::sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    // The disposition saved at construction, restored by the destructor.
    struct sigaction previous_ {};
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

TEST_F(Connect, SignalsDuringAVerifiedConnectionThroughTheTunnelDoNotFailIt) {
    const auto& s = Servers::get();
    for (auto make : {&postgres, &mysql}) {
        SCOPED_TRACE(make == &postgres ? "postgres" : "mysql");
        auto request = tunnelled(make("localhost", "verify", s["CA"]));
        // A temporary Admin is used only to read the database name.
        if (request.profile.kind == "postgres") request.profile.database = Admin().database();
        common::Result<records::SourceInfo> info;
        {
            // The storm exists only for the duration of the connect; its destructor runs before
            // any assertion.
            SignalStorm storm;
            info = ws->connect(request);
        }
        ASSERT_TRUE(info) << info.error();
        auto ran = ws->perform(info->id, "SELECT 'through' AS way", 0, false);
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_TRUE(ws->close(info->id));
    }
}

TEST_F(Connect, TunnelFailuresExplainThemselves) {
    const auto& s = Servers::get();
    auto wrong_key = tunnelled(postgres());
    // A known_hosts file with the wrong key makes ssh exit with status 255. The error adds fixed
    // advice after that prefix.
    wrong_key.profile.ssh->known_hosts_file = s["SSH_WRONG_KNOWN_HOSTS"];
    auto info = ws->connect(wrong_key);
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().starts_with("SSH tunnel failed (exit status: 255): ")) << info.error();
    EXPECT_NE(info.error().find("Host key verification failed. Verify the host key in your system known_hosts and "
                                "unlock your key in the SSH agent. Password prompts are not supported."),
              std::string::npos)
        << info.error();

    // Missing key and known_hosts files are refused before ssh is started.
    auto no_key = tunnelled(postgres());
    no_key.profile.ssh->identity_file = (dir / "missing").string();
    EXPECT_EQ(ws->connect(no_key).error(), "The selected SSH private key is missing.");
    auto no_hosts = tunnelled(postgres());
    no_hosts.profile.ssh->known_hosts_file = (dir / "missing").string();
    EXPECT_EQ(ws->connect(no_hosts).error(), "The selected known_hosts file is missing.");

    // Without `ssh` on the search path nothing is started and the folder is gone again.
    std::string path = std::getenv("PATH");
    ::setenv("PATH", dir.path().c_str(), 1);
    info = ws->connect(tunnelled(postgres()));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(info.error(), "Could not start OpenSSH: No such file or directory (os error 2). Install the system SSH client.");

    // An SSH server that sends its banner and then says nothing: the readiness limit ends it.
    Listener stalled("SSH-2.0-stall\r\n");
    auto quick = open({.tunnel_ready = std::chrono::milliseconds(1500)});
    auto stall = tunnelled(postgres());
    stall.profile.ssh->port = stalled.port;
    info = quick->connect(stall);
    EXPECT_EQ(info.error(), "SSH tunnel timed out. Check the SSH host, user, key, and known_hosts.");
    // After the timeout no ssh child is left and no profile was saved.
    EXPECT_TRUE(ssh_children().empty());
    EXPECT_TRUE(ws->profiles()->empty());
}

TEST_F(Connect, TunnelToADeadDatabaseClosesTheTunnel) {
    Listener nothing;
    auto request = tunnelled(mysql());
    // The tunnel itself comes up, but the database port is a listener that never answers. The
    // 1-second connect limit must fire and the tunnel must close with it.
    request.profile.port = nothing.port;
    auto quick = open({.connect = std::chrono::milliseconds(1000)});
    auto info = quick->connect(request);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "Database connection timed out. Check the host, network, TLS, and SSH destination.");
    EXPECT_TRUE(ssh_children().empty());
}

}  // namespace
