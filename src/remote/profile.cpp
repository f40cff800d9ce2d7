/*
 * Reads connection profiles and connect requests from JSON and writes a profile back in one fixed
 * key order. Each reader builds a JsonRecord over a key list and fetches fields by their position
 * in it, so a list's order and the reader's indexes must change together. profile_id hashes the
 * written JSON, so equal profile fields always give the same id.
 */
#include "remote/profile.hpp"

#include <array>

#include "common/crypto.hpp"
#include "common/json_record.hpp"
#include "common/json_writer.hpp"

namespace remote {
namespace {

using nlohmann::json;

// Positions matter: index 1 is port, read as a 16-bit number, and indexes 3 and 4 are the optional
// file paths.
constexpr std::array<std::string_view, 5> kSshKeys{"host", "port", "username", "identityFile", "knownHostsFile"};
constexpr std::array<std::string_view, 9> kProfileKeys{"name",     "kind", "host",   "port", "username",
                                                       "database", "tls",  "caFile", "ssh"};
constexpr std::array<std::string_view, 2> kRequestKeys{"profile", "password"};

common::Result<SshOptions> read_ssh(const json& value) {
    common::JsonRecord f(value, kSshKeys, "struct SshOptions");
    if (auto ok = f.shape(); !ok) return common::fail(ok.error());
    SshOptions ssh;
    auto host = f.text(0);
    if (!host) return common::fail(host.error());
    auto port = f.u16(1);
    if (!port) return common::fail(port.error());
    auto username = f.text(2);
    if (!username) return common::fail(username.error());
    auto identity = f.optional_text(3);
    if (!identity) return common::fail(identity.error());
    auto known = f.optional_text(4);
    if (!known) return common::fail(known.error());
    return SshOptions{*host, *port, *username, *identity, *known};
}

}  // namespace

common::Result<Profile> read_profile(const json& value) {
    common::JsonRecord f(value, kProfileKeys, "struct Profile");
    if (auto ok = f.shape(); !ok) return common::fail(ok.error());
    Profile p;
    // Indexes 0 to 2 of kProfileKeys are name, kind and host, all required text; the first failure
    // stops the read.
    std::string* texts[] = {&p.name, &p.kind, &p.host};
    for (std::size_t i = 0; i < 3; ++i) {
        auto t = f.text(i);
        if (!t) return common::fail(t.error());
        *texts[i] = std::move(*t);
    }
    auto port = f.u16(3);
    if (!port) return common::fail(port.error());
    p.port = *port;
    // Indexes 4 to 6 are username, database and tls, where tls is read as text, not as a boolean.
    std::string* more[] = {&p.username, &p.database, &p.tls};
    for (std::size_t i = 0; i < 3; ++i) {
        auto t = f.text(4 + i);
        if (!t) return common::fail(t.error());
        *more[i] = std::move(*t);
    }
    auto ca = f.optional_text(7);
    if (!ca) return common::fail(ca.error());
    p.ca_file = std::move(*ca);
    // An absent ssh key and an explicit null both leave p.ssh empty.
    if (const json* ssh = f.find(8); ssh && !ssh->is_null()) {
        auto read = read_ssh(*ssh);
        if (!read) return common::fail(read.error());
        p.ssh = std::move(*read);
    }
    return p;
}

// Runs for every ConnectRequest, moved-from ones included, so each copy of the password buffer is
// wiped.
ConnectRequest::~ConnectRequest() { common::wipe(password); }

common::Result<ConnectRequest> read_connect_request(const json& value) {
    common::JsonRecord f(value, kRequestKeys, "struct ConnectRequest");
    if (auto ok = f.shape(); !ok) return common::fail(ok.error());
    const json* profile = f.find(0);
    // A missing profile fails with the record's own missing-key error, before the password is
    // read.
    if (!profile) return f.missing(0);
    auto p = read_profile(*profile);
    if (!p) return common::fail(p.error());
    auto password = f.text(1);
    if (!password) return common::fail(password.error());
    ConnectRequest request{std::move(*p), *password};
    // The request holds its own copy, so the local text is wiped before it goes out of scope.
    common::wipe(*password);
    return request;
}

void write_json(std::string& out, const Profile& p) {
    namespace j = common::json;
    // Only the first key of each object passes first, which leaves out its leading comma.
    auto text = [&](const char* key, std::string_view value, bool first = false) {
        if (!first) out.push_back(',');
        j::key(out, key);
        j::string(out, value);
    };
    auto port = [&](std::uint16_t value) {
        out.push_back(',');
        j::key(out, "port");
        j::uint(out, value);
    };
    // A missing optional value is written as null rather than left out, so every profile prints
    // every key.
    auto optional = [&](const char* key, const std::optional<std::string>& value) {
        out.push_back(',');
        j::key(out, key);
        if (value) j::string(out, *value);
        else out += "null";
    };
    out.push_back('{');
    text("name", p.name, true);
    text("kind", p.kind);
    text("host", p.host);
    port(p.port);
    text("username", p.username);
    text("database", p.database);
    text("tls", p.tls);
    optional("caFile", p.ca_file);
    out.push_back(',');
    j::key(out, "ssh");
    if (p.ssh) {
        out.push_back('{');
        text("host", p.ssh->host, true);
        port(p.ssh->port);
        text("username", p.ssh->username);
        optional("identityFile", p.ssh->identity_file);
        optional("knownHostsFile", p.ssh->known_hosts_file);
        out.push_back('}');
    } else {
        out += "null";
    }
    out.push_back('}');
}

std::string profile_id(const Profile& profile) {
    std::string text;
    write_json(text, profile);
    // Any written field changes the id, username and tls included; only the fields written above
    // reach the hash, so the request's password does not.
    return std::string(kRemotePrefix) + common::sha256_hex(text);
}

}  // namespace remote
