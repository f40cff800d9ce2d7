#pragma once
// libmariadb verifies only the name it dials, which through the TLS relay is the loopback
// address. So before it connects, this opens its own TLS session through the relay, verifies
// the chain (system store plus the optional CA file) and the profile's host with OpenSSL, and
// hands back the certificate's SHA-1 fingerprint for libmariadb to pin.
#include <string>

#include "remote/connection.hpp"

namespace remote {

// The fingerprint as 40 hexadecimal digits, or the reason the check failed. `options` names the
// relay's port, the profile's host and the trusted roots.
Attempt<std::string> mysql_tls_fingerprint(const ConnectOptions& options, Deadline deadline);

}  // namespace remote
