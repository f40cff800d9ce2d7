#include "remote/profile.hpp"

#include <array>
#include <span>

#include "common/crypto.hpp"
#include "common/json_writer.hpp"

namespace remote {
namespace {

using nlohmann::json;

// Reads a record given as an object or as an array of its values in key order.
class Fields {
public:
    Fields(const json& value, std::span<const char* const> keys, const char* record)
        : value_(value), keys_(keys), record_(record) {}

    common::Status shape() const {
        if (value_.is_object()) return {};
        if (value_.is_array()) {
            if (value_.size() == keys_.size()) return {};
            return common::fail("invalid length " + std::to_string(value_.size()) + ", expected " + record_ +
                                " with " + std::to_string(keys_.size()) + " elements");
        }
        return common::fail(std::string("invalid type: expected ") + record_);
    }

    // Null for an absent key of an object.
    const json* find(std::size_t index) const {
        if (value_.is_array()) return &value_[index];
        auto it = value_.find(keys_[index]);
        return it == value_.end() ? nullptr : &*it;
    }

    common::Result<std::string> text(std::size_t index) const {
        const json* v = find(index);
        if (!v) return missing(index);
        if (!v->is_string()) return wrong(index, "a string");
        return v->get<std::string>();
    }

    common::Result<std::optional<std::string>> optional_text(std::size_t index) const {
        const json* v = find(index);
        if (!v || v->is_null()) return std::optional<std::string>();
        if (!v->is_string()) return wrong(index, "a string or null");
        return std::optional<std::string>(v->get<std::string>());
    }

    common::Result<std::uint16_t> port(std::size_t index) const {
        const json* v = find(index);
        if (!v) return missing(index);
        if (!v->is_number_integer()) return wrong(index, "u16");
        if (v->get<std::int64_t>() >= 0 && v->get<std::uint64_t>() <= 65535) return v->get<std::uint16_t>();
        return common::fail("invalid value for `" + std::string(keys_[index]) + "`: expected u16");
    }

    std::unexpected<std::string> missing(std::size_t index) const {
        return common::fail("missing field `" + std::string(keys_[index]) + "`");
    }
    std::unexpected<std::string> wrong(std::size_t index, const char* expected) const {
        return common::fail("invalid type for `" + std::string(keys_[index]) + "`: expected " + expected);
    }

private:
    const json& value_;
    std::span<const char* const> keys_;
    std::string record_;
};

constexpr std::array<const char*, 5> kSshKeys{"host", "port", "username", "identityFile", "knownHostsFile"};
constexpr std::array<const char*, 9> kProfileKeys{"name",     "kind", "host",   "port", "username",
                                                  "database", "tls",  "caFile", "ssh"};
constexpr std::array<const char*, 2> kRequestKeys{"profile", "password"};

common::Result<SshOptions> read_ssh(const json& value) {
    Fields f(value, kSshKeys, "struct SshOptions");
    if (auto ok = f.shape(); !ok) return common::fail(ok.error());
    SshOptions ssh;
    auto host = f.text(0);
    if (!host) return common::fail(host.error());
    auto port = f.port(1);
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
    Fields f(value, kProfileKeys, "struct Profile");
    if (auto ok = f.shape(); !ok) return common::fail(ok.error());
    Profile p;
    std::string* texts[] = {&p.name, &p.kind, &p.host};
    for (std::size_t i = 0; i < 3; ++i) {
        auto t = f.text(i);
        if (!t) return common::fail(t.error());
        *texts[i] = std::move(*t);
    }
    auto port = f.port(3);
    if (!port) return common::fail(port.error());
    p.port = *port;
    std::string* more[] = {&p.username, &p.database, &p.tls};
    for (std::size_t i = 0; i < 3; ++i) {
        auto t = f.text(4 + i);
        if (!t) return common::fail(t.error());
        *more[i] = std::move(*t);
    }
    auto ca = f.optional_text(7);
    if (!ca) return common::fail(ca.error());
    p.ca_file = std::move(*ca);
    if (const json* ssh = f.find(8); ssh && !ssh->is_null()) {
        auto read = read_ssh(*ssh);
        if (!read) return common::fail(read.error());
        p.ssh = std::move(*read);
    }
    return p;
}

common::Result<ConnectRequest> read_connect_request(const json& value) {
    Fields f(value, kRequestKeys, "struct ConnectRequest");
    if (auto ok = f.shape(); !ok) return common::fail(ok.error());
    const json* profile = f.find(0);
    if (!profile) return f.missing(0);
    auto p = read_profile(*profile);
    if (!p) return common::fail(p.error());
    auto password = f.text(1);
    if (!password) return common::fail(password.error());
    return ConnectRequest{std::move(*p), std::move(*password)};
}

void write_json(std::string& out, const Profile& p) {
    namespace j = common::json;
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
    return std::string(kRemotePrefix) + common::sha256_hex(text);
}

}  // namespace remote
