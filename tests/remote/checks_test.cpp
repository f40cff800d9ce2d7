/*
 * Checks the pure, server-free parts of connecting: request validation, host-name rules, ordering
 * of the saved-profile list, writing the profiles file, and building the OpenSSH argument list.
 * The table test starts each case from one valid request and changes only the fields that case
 * names. It then expects either success or the exact message of the first check that fails. Cases
 * that break two fields at once fix the order of the checks: kind and TLS, then text fields, host,
 * port, SSH, and password. The other tests call validate_host, with_profile_first, write_profiles
 * and ssh_arguments directly, using temporary folders for the file cases.
 */
#include "remote/checks.hpp"

#include <gtest/gtest.h>

#include "remote/profiles_file.hpp"
#include "remote/tunnel.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

// Builds a request that passes every check. Each table case gets a fresh copy, so only its own
// edit can decide the outcome.
remote::ConnectRequest valid_request() {
    remote::ConnectRequest r;
    r.profile = {"Prod", "postgres", "db.example.com", 5432, "app", "main", "verify", std::nullopt, std::nullopt};
    r.password = "pw";
    return r;
}

// Messages are compared with EXPECT_EQ, so any change to the wording in check_request must be made
// here too.
constexpr const char* kKindTls = "Choose PostgreSQL/MySQL and verified TLS or explicitly disabled TLS.";
constexpr const char* kText = "Enter a connection name, database, and username (up to 256 characters).";
constexpr const char* kPort = "Database port must be between 1 and 65535.";
constexpr const char* kSsh = "Enter a valid SSH username and port.";

TEST(ConnectChecks, FirstFailingCheckDecides) {
    using Edit = void (*)(remote::ConnectRequest&);
    // Each edit is a captureless lambda, which converts to the plain function pointer Edit.
    struct Case {
        const char* what;
        Edit edit;
        const char* message;  // nullptr: passes
    };
    // Where a case breaks two fields, the expected message belongs to the check that runs first,
    // so a reordering inside check_request fails these cases.
    const Case cases[] = {
        {"valid", [](remote::ConnectRequest&) {}, nullptr},
        {"mysql", [](remote::ConnectRequest& r) { r.profile.kind = "mysql"; }, nullptr},
        {"kind case", [](remote::ConnectRequest& r) { r.profile.kind = "Postgres"; }, kKindTls},
        {"tls value", [](remote::ConnectRequest& r) { r.profile.tls = "require"; }, kKindTls},
        // The kind check comes before every other one.
        {"kind before name", [](remote::ConnectRequest& r) { r.profile.kind = "sqlite"; r.profile.name = ""; }, kKindTls},
        {"name 256", [](remote::ConnectRequest& r) { r.profile.name = std::string(256, 'a'); }, nullptr},
        {"name 257", [](remote::ConnectRequest& r) { r.profile.name = std::string(257, 'a'); }, kText},
        {"name 86 x 3 bytes", [](remote::ConnectRequest& r) {
             // The name is 86 three-byte sequences, 258 bytes in all. It fails although 256 'a'
             // passes, so the 256 bound counts bytes, not the 86 sequences.
             r.profile.name.clear();
             for (int i = 0; i < 86; ++i) r.profile.name += "\xe2\x82\xac";
         }, kText},
        {"name blank", [](remote::ConnectRequest& r) { r.profile.name = "   "; }, kText},
        {"name no-break space only", [](remote::ConnectRequest& r) { r.profile.name = "\xc2\xa0"; }, kText},
        {"name padded", [](remote::ConnectRequest& r) { r.profile.name = "  x  "; }, nullptr},
        {"username NUL", [](remote::ConnectRequest& r) { r.profile.username = std::string("a\0b", 3); }, kText},
        {"database empty", [](remote::ConnectRequest& r) { r.profile.database = ""; }, kText},
        {"name before host", [](remote::ConnectRequest& r) { r.profile.name = ""; r.profile.host = "a/b"; }, kText},
        {"host URL", [](remote::ConnectRequest& r) { r.profile.host = "postgres://db"; }, remote::kBadHost},
        {"host before port", [](remote::ConnectRequest& r) { r.profile.host = ""; r.profile.port = 0; }, remote::kBadHost},
        {"port 0", [](remote::ConnectRequest& r) { r.profile.port = 0; }, kPort},
        {"port 65535", [](remote::ConnectRequest& r) { r.profile.port = 65535; }, nullptr},
        {"ssh fine", [](remote::ConnectRequest& r) { r.profile.ssh = remote::SshOptions{"bastion", 22, "o.p_s-1", {}, {}}; }, nullptr},
        {"ssh host", [](remote::ConnectRequest& r) { r.profile.ssh = remote::SshOptions{"-oProxy", 22, "ops", {}, {}}; }, remote::kBadHost},
        {"ssh port", [](remote::ConnectRequest& r) { r.profile.ssh = remote::SshOptions{"b", 0, "ops", {}, {}}; }, kSsh},
        {"ssh user dash", [](remote::ConnectRequest& r) { r.profile.ssh = remote::SshOptions{"b", 22, "-ops", {}, {}}; }, kSsh},
        {"ssh user empty", [](remote::ConnectRequest& r) { r.profile.ssh = remote::SshOptions{"b", 22, "", {}, {}}; }, kSsh},
        {"ssh user at", [](remote::ConnectRequest& r) { r.profile.ssh = remote::SshOptions{"b", 22, "a@b", {}, {}}; }, kSsh},
        {"ssh user long", [](remote::ConnectRequest& r) { r.profile.ssh = remote::SshOptions{"b", 22, std::string(600, 'u'), {}, {}}; }, nullptr},
        {"password 4096", [](remote::ConnectRequest& r) { r.password = std::string(4096, 'p'); }, nullptr},
        {"password 4097", [](remote::ConnectRequest& r) { r.password = std::string(4097, 'p'); }, "Database password is too long."},
        {"password empty", [](remote::ConnectRequest& r) { r.password.clear(); }, nullptr},
        {"ssh before password", [](remote::ConnectRequest& r) {
             // SSH port 0 and a 5000-byte password are both invalid, and the SSH message wins.
             r.profile.ssh = remote::SshOptions{"b", 0, "ops", {}, {}};
             r.password = std::string(5000, 'p');
         }, kSsh},
    };
    // Each case edits its own copy, so no edit leaks into later cases.
    for (const auto& c : cases) {
        auto request = valid_request();
        c.edit(request);
        auto checked = remote::check_request(request);
        // The streamed error() runs only when the expectation fails, that is, only when checked
        // holds an error.
        if (!c.message) {
            EXPECT_TRUE(checked) << c.what << ": " << checked.error();
        } else {
            // ASSERT_FALSE leaves the test on an unexpected success, so error() below is reached
            // only when an error exists.
            ASSERT_FALSE(checked) << c.what;
            EXPECT_EQ(checked.error(), c.message) << c.what;
        }
    }
}

TEST(ConnectChecks, HostNames) {
    // Bare IPv6 and "db:5432" pass because colons are allowed unbracketed; 253 characters is the
    // longest accepted name.
    for (const std::string& ok : std::vector<std::string>{"db.example.com", "10.0.0.1", "::1", "fe80::1:2", "db:5432", "a", std::string(253, 'h')})
        EXPECT_TRUE(remote::validate_host(ok)) << ok;
    // Rejected forms include underscores, a leading dash, brackets, a scheme, spaces, slashes and
    // 254 characters; every rejection gives the same kBadHost message.
    for (const std::string& bad : std::vector<std::string>{"", "db_1", "-db", "[::1]", "http://db", "a b", "d\xc3\xa9", "db/x", std::string(254, 'h')})
        EXPECT_EQ(remote::validate_host(bad).error(), remote::kBadHost) << bad;
}

TEST(SavedProfiles, FrontMoveDuplicatesAndForty) {
    auto p = valid_request().profile;
    std::vector<remote::Profile> saved;
    // Builds n0 to n44. Inserting p at index 3 and appending it again makes 47 entries, with p
    // appearing twice.
    for (int i = 0; i < 45; ++i) {
        auto other = p;
        other.name = "n" + std::to_string(i);
        saved.push_back(other);
    }
    saved.insert(saved.begin() + 3, p);
    saved.push_back(p);
    // Expected result: p moved to the front, both duplicates of p dropped, the rest kept in their
    // order, and the list cut to 40. That gives p, n0 … n38.
    auto list = remote::with_profile_first(saved, p);
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(remote::profile_id(list[0]), remote::profile_id(p));
    EXPECT_EQ(list[1].name, "n0");
    EXPECT_EQ(list[39].name, "n38");
}

TEST(SavedProfiles, WriteReplacesTheFileAndAFailedRenameKeepsIt) {
    TempDir dir;
    auto p = valid_request().profile;
    auto file = dir / "connections.json";
    // The saved file is a JSON array and must not contain the request's password "pw".
    ASSERT_TRUE(remote::write_profiles(file, {p}));
    std::string written = testing_support::read_file(file);
    EXPECT_EQ(written.front(), '[');
    EXPECT_EQ(written.find("pw"), std::string::npos);

    // A non-empty folder in the file's place makes the rename fail; nothing else changes.
    TempDir other;
    auto blocked = other / "connections.json";
    // The directory holds a child, so renaming the temporary file onto it cannot succeed.
    std::filesystem::create_directories(blocked / "inside");
    auto failed = remote::write_profiles(blocked, {p});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Connection profile could not be saved: Is a directory (os error 21)");
    std::size_t entries = 0;
    // Counts every entry of the folder except the blocking directory. Zero means the temporary
    // file written before the rename was deleted.
    for (auto& e : std::filesystem::directory_iterator(other.path())) entries += e.path() != blocked;
    EXPECT_EQ(entries, 0u) << "the temporary file is removed";
    // A bare file name with no parent folder is refused before anything is written.
    EXPECT_EQ(remote::write_profiles("connections.json", {p}).error(), "Missing profile directory.");

    // Start-up would refuse a file past its read bound, so no save writes one.
    auto huge = p;
    // An SSH user of kMaxProfilesFileBytes bytes alone makes the serialised list larger than the
    // bound.
    huge.ssh = remote::SshOptions{"b", 22, std::string(remote::kMaxProfilesFileBytes, 'u'), std::nullopt, std::nullopt};
    auto refused = remote::write_profiles(file, {huge});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Connection profile could not be saved: the saved connections would pass 16 MiB.");
    // The refusal leaves the earlier file byte for byte as it was.
    EXPECT_EQ(testing_support::read_file(file), written);
}

TEST(SshArguments, FollowTheTableAndGuardPaths) {
    TempDir dir;
    // The '%' in the names shows escaping: the expected -i path and UserKnownHostsFile value have
    // it doubled.
    auto key = dir / "id%key";
    auto known = dir / "known%hosts";
    testing_support::write_file(key, "k");
    testing_support::write_file(known, "h");
    remote::Profile p{"n", "mysql", "fe80::1", 3306, "u", "d", "disabled", std::nullopt,
                      remote::SshOptions{"bastion", 2222, "ops", key.string(), known.string()}};
    // The socket path is used verbatim as the local end of the -L forward.
    auto args = remote::ssh_arguments(p, "/tmp/qvsql-ssh-abc123/mysql.sock");
    ASSERT_TRUE(args) << args.error();
    // The IPv6 database host is bracketed inside the forward; the known_hosts value is wrapped in
    // double quotes.
    std::vector<std::string> expected{"-F", "/dev/null", "-N", "-T", "-o", "BatchMode=yes", "-o",
                                      "StrictHostKeyChecking=yes", "-o", "ExitOnForwardFailure=yes", "-o",
                                      "ConnectTimeout=10", "-o", "ServerAliveInterval=15", "-o",
                                      "ServerAliveCountMax=2", "-o", "ForwardAgent=no", "-o",
                                      "ClearAllForwardings=no", "-p", "2222", "-l", "ops", "-i",
                                      (dir / "id%%key").string(), "-o", "IdentitiesOnly=yes", "-o",
                                      "UserKnownHostsFile=\"" + (dir / "known%%hosts").string() + "\"", "-L",
                                      "/tmp/qvsql-ssh-abc123/mysql.sock:[fe80::1]:3306", "bastion"};
    EXPECT_EQ(*args, expected);

    p.ssh = remote::SshOptions{"b", 22, "ops", std::nullopt, std::nullopt};
    auto plain = remote::ssh_arguments(p, "/s");
    ASSERT_TRUE(plain);
    // Without a key and known_hosts, the 33 arguments above lose six ("-i", path, "-o
    // IdentitiesOnly", "-o UserKnownHostsFile"), leaving 27. The forward is then at index 25,
    // before the host.
    EXPECT_EQ(plain->size(), 27u);
    EXPECT_EQ(plain->at(25), "/s:[fe80::1]:3306");

    // A directory at the key path counts as a missing key, so only a regular file is accepted.
    p.ssh->identity_file = dir.path().string();
    EXPECT_EQ(remote::ssh_arguments(p, "/s").error(), "The selected SSH private key is missing.");
    p.ssh->identity_file = (dir / "none").string();
    EXPECT_EQ(remote::ssh_arguments(p, "/s").error(), "The selected SSH private key is missing.");
    p.ssh->identity_file.reset();
    p.ssh->known_hosts_file = (dir / "none").string();
    EXPECT_EQ(remote::ssh_arguments(p, "/s").error(), "The selected known_hosts file is missing.");
    // Each file is created first, so the path rules, not the existence check, produce the refusal.
    for (const char* name : {"kn\"own", "kn\nown", "kn\rown"}) {
        testing_support::write_file(dir / name, "h");
        p.ssh->known_hosts_file = (dir / name).string();
        EXPECT_EQ(remote::ssh_arguments(p, "/s").error(), "Choose a known_hosts path without quotes or line breaks.");
    }
}

}  // namespace
