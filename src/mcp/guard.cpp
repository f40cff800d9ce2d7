/*
 * Decides whether an HTTP request may reach the endpoint, using only its Host, Origin and
 * Content-Type headers. passes_guard checks them in that order and refuses at the first failure.
 */
#include "mcp/guard.hpp"

#include <string>

#include "common/unicode.hpp"

namespace mcp {
namespace {


bool host_allowed(std::string_view host, std::uint16_t port) {
    const std::size_t colon = host.rfind(':');
    // The port is matched as decimal text after the last colon, so "localhost:8080" passes for
    // port 8080, while "localhost" alone or "[::1]:8080" fails.
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port)) return false;
    const std::string_view name = host.substr(0, colon);
    return name == "127.0.0.1" || name == "localhost";
}

bool declares_json(const Request& request) {
    const auto type = request.headers.find("content-type");
    return type != request.headers.end() && is_json_type(type->second);
}

}  // namespace

bool passes_guard(const Request& request, std::uint16_t port) {
    const auto host = request.headers.find("host");
    if (host == request.headers.end() || !host_allowed(host->second, port)) return false;
    const auto origin = request.headers.find("origin");
    if (origin == request.headers.end()) return true;
    const std::string lowered = common::ascii_lower(origin->second);
    if (lowered.starts_with("http://") || lowered.starts_with("https://")) return false;
    return declares_json(request);
}

}  // namespace mcp
