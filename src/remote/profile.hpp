#pragma once
// Saved remote connections: the records, their JSON forms and the remote source id.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace remote {

struct SshOptions {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::optional<std::string> identity_file;
    std::optional<std::string> known_hosts_file;
};

struct Profile {
    std::string name;
    std::string kind;  // "postgres" or "mysql" (checked on connect, not on reading)
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string database;
    std::string tls;  // "verify" or "disabled" (checked on connect)
    std::optional<std::string> ca_file;
    std::optional<SshOptions> ssh;
};

struct ConnectRequest {
    Profile profile;
    std::string password;  // memory only, wiped with the request
    ~ConnectRequest();
};

// Reading accepts an object (unknown keys ignored; optional keys absent or null) or an array
// of every value in key order. Failures name the field.
common::Result<Profile> read_profile(const nlohmann::json& value);
common::Result<ConnectRequest> read_connect_request(const nlohmann::json& value);

// Compact, every key in order, absent optionals as null.
void write_json(std::string& out, const Profile& profile);

// "remote:" + lowercase hex SHA-256 of the profile's compact JSON.
std::string profile_id(const Profile& profile);

inline constexpr std::string_view kRemotePrefix = "remote:";
// The routing rule of the command layer: exactly the seven bytes "remote:" at the start.
inline bool is_remote_id(std::string_view id) { return id.starts_with(kRemotePrefix); }

}  // namespace remote
