#pragma once
// libmariadb verifies only the name it dials, which through the TLS relay is the loopback
// address. So before it connects, this opens its own TLS session through the relay, verifies
// the chain (system store plus the optional CA file) and the profile's host with OpenSSL, and
// hands back the certificate's SHA-1 fingerprint for libmariadb to pin.
#include <cstdint>
#include <optional>
#include <string>

#include "remote/wait.hpp"

namespace remote {

// The fingerprint as 40 hexadecimal digits, or the reason the check failed.
Attempt<std::string> mysql_tls_fingerprint(std::uint16_t relay_port, const std::string& host,
                                           const std::optional<std::string>& ca_file, Deadline deadline);

}  // namespace remote
