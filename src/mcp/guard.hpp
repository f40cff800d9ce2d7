#pragma once
// Keeps web pages out of the endpoint: a browser cannot forge Host, and any request it sends
// from an http(s) page carries that page's Origin.
#include <cstdint>

#include "mcp/http.hpp"

namespace mcp {

// Host must be "127.0.0.1:{port}" or "localhost:{port}"; an http(s) Origin is refused, and a
// request with any Origin must declare a JSON body (an opaque origin such as "null" cannot
// send that without a preflight we never answer).
bool passes_guard(const Request& request, std::uint16_t port);

}  // namespace mcp
