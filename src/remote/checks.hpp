#pragma once
// The checks a connect request passes before anything touches the network. The first failing
// check decides the message.
#include <string_view>

#include "common/result.hpp"
#include "remote/profile.hpp"

namespace remote {

inline constexpr const char* kBadHost = "Enter a hostname or IP address, not a URL or connection string.";

// A host name, an IPv4 address or an IPv6 address without brackets (a "host:port" text passes
// too): 1 to 253 bytes of ASCII letters, digits, '.', '-' and ':', not starting with '-'.
common::Status validate_host(std::string_view host);

common::Status check_request(const ConnectRequest& request);

}  // namespace remote
