#include "remote/mysql_tls_check.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/crypto.hpp"
#include "common/socket.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "remote/trusted_roots.hpp"

namespace remote {
namespace {

constexpr std::uint32_t kClientProtocol41 = 0x200;
constexpr std::uint32_t kClientSsl = 0x800;
constexpr std::uint32_t kClientSecureConnection = 0x8000;
constexpr std::uint8_t kUtf8mb4 = 45;

// The wire's packet header: a 3-byte little-endian payload length and a sequence number.
constexpr std::size_t kPacketHeader = 4;
constexpr unsigned char kErrorPacket = 0xFF;
// An error packet: marker (1), error code (2), '#' and SQL state (6), then the message.
constexpr std::size_t kErrorMessageAt = 1 + 2 + 6;
// The handshake after the NUL-ended server version: connection id, the first 8 bytes of the
// scramble and a filler byte come before the low two bytes of the capability flags.
constexpr std::size_t kConnectionId = 4;
constexpr std::size_t kScrambleStart = 8;
constexpr std::size_t kFiller = 1;
// The SSL request's payload: capability flags (4), max packet size (4), character set (1) and
// 23 reserved zero bytes.
constexpr std::size_t kSslRequestPayload = 4 + 4 + 1 + 23;
constexpr std::uint32_t kMaxPacket = 16 * 1024 * 1024;

// Blocking reads and writes, each bounded by what is left of the deadline.
bool set_time_left(int fd, Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    timeval tv{static_cast<time_t>(left / 1'000'000), static_cast<suseconds_t>(left % 1'000'000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

Attempt<std::string> read_exact(int fd, std::size_t count, Deadline deadline) {
    std::string out(count, '\0');
    for (std::size_t got = 0; got < count;) {
        if (!set_time_left(fd, deadline)) return timed_out();
        ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return timed_out();
        if (n < 0) return failure(common::last_os_error());
        if (n == 0) return failure("the server closed the connection during the TLS check");
        got += static_cast<std::size_t>(n);
    }
    return out;
}

std::string openssl_error() {
    unsigned long code = ERR_get_error();
    if (!code) return "TLS handshake failed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

std::uint32_t little_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

void append_little_endian(std::string& out, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::chrono::milliseconds time_left(Deadline deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

Attempt<common::Socket> connect_relay(const ConnectOptions& options, Deadline deadline) {
    const auto left = time_left(deadline);
    if (left.count() <= 0) return timed_out();
    auto s = common::connect_loopback(*options.relay_port, left);
    if (!s) return Clock::now() >= deadline ? timed_out() : failure(s.error());
    return std::move(*s);
}

// Reads the server's greeting and answers it with an SSL request, after which the server
// expects the TLS handshake.
Attempt<void> ask_for_tls(int fd, Deadline deadline) {
    auto header = read_exact(fd, kPacketHeader, deadline);
    if (!header) return std::unexpected(header.error());
    auto greeting = read_exact(fd, little_endian(std::string_view(*header).substr(0, 3)), deadline);
    if (!greeting) return std::unexpected(greeting.error());
    const std::string& g = *greeting;
    if (!g.empty() && static_cast<unsigned char>(g[0]) == kErrorPacket)
        return failure(common::lossy_utf8(g.size() > kErrorMessageAt ? g.substr(kErrorMessageAt)
                                                                      : "the server refused the connection"));
    const std::size_t version_end = g.find('\0', 1);
    const std::size_t caps_at = version_end == std::string::npos
                                    ? g.size()
                                    : version_end + 1 + kConnectionId + kScrambleStart + kFiller;
    if (caps_at + 2 > g.size()) return failure("unexpected server greeting");
    if (!(little_endian(std::string_view(g).substr(caps_at, 2)) & kClientSsl))
        return failure("the server does not offer TLS");

    std::string request;
    append_little_endian(request, kSslRequestPayload, 3);
    request.push_back(1);  // the greeting was packet 0
    append_little_endian(request, kClientProtocol41 | kClientSsl | kClientSecureConnection, 4);
    append_little_endian(request, kMaxPacket, 4);
    request.push_back(static_cast<char>(kUtf8mb4));
    request.append(kSslRequestPayload - 9, '\0');
    if (!common::send_all(fd, request, time_left(deadline)))
        return Clock::now() >= deadline ? timed_out() : failure(common::last_os_error());
    return {};
}

using SslContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslSession = std::unique_ptr<SSL, decltype(&SSL_free)>;

// Trusts the system store plus the profile's CA file, as the server connection itself will.
Attempt<SslContext> verifying_context(const ConnectOptions& options) {
    SslContext ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return failure(openssl_error());
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return failure(openssl_error());
    if (options.roots) {
        auto copy = PrivateCopy::of(*options.roots);
        if (!copy) return failure(copy.error());
        if (SSL_CTX_load_verify_locations(ctx.get(), copy->path().c_str(), nullptr) != 1)
            return failure("could not read the CA file " + common::lossy_utf8(options.ca_file.value_or("")) + ": " +
                           openssl_error());
    }
    return ctx;
}

// A session that accepts only a certificate for `host`, by name or by IP address.
Attempt<SslSession> session_for_host(SSL_CTX* ctx, const std::string& host) {
    SslSession ssl(SSL_new(ctx), SSL_free);
    if (!ssl) return failure(openssl_error());
    in6_addr ignored6;
    in_addr ignored4;
    const bool is_ip =
        ::inet_pton(AF_INET, host.c_str(), &ignored4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ignored6) == 1;
    if (is_ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1)
            return failure(openssl_error());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
        if (SSL_set1_host(ssl.get(), host.c_str()) != 1) return failure(openssl_error());
    }
    return ssl;
}

Attempt<std::string> sha1_fingerprint(SSL* ssl) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl), X509_free);
    if (!cert) return failure("the server sent no certificate");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert.get(), EVP_sha1(), digest, &size) != 1) return failure(openssl_error());
    return common::hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// On a blocking socket whose waits are bounded, OpenSSL reports a wait cut short by a signal
// as it reports one that timed out: it wants to read or write. The handshake goes on until the
// deadline, so a signal meant for anyone else (a tunnel's ssh ending, say) never fails it.
Attempt<void> handshake(SSL* ssl, int fd, Deadline deadline) {
    for (;;) {
        if (!set_time_left(fd, deadline)) return timed_out();
        ERR_clear_error();
        const int done = SSL_connect(ssl);
        if (done == 1) return {};
        const int reason = SSL_get_error(ssl, done);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) continue;
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) return failure(std::string("TLS/SSL error: ") + X509_verify_cert_error_string(verified));
        if (Clock::now() >= deadline) return timed_out();
        return failure("TLS/SSL error: " + openssl_error());
    }
}

}  // namespace

Attempt<std::string> mysql_tls_fingerprint(const ConnectOptions& options, Deadline deadline) {
    auto s = connect_relay(options, deadline);
    if (!s) return std::unexpected(s.error());
    if (auto asked = ask_for_tls(s->fd(), deadline); !asked) return std::unexpected(asked.error());
    auto ctx = verifying_context(options);
    if (!ctx) return std::unexpected(ctx.error());
    auto ssl = session_for_host(ctx->get(), options.host);
    if (!ssl) return std::unexpected(ssl.error());
    SSL_set_fd(ssl->get(), s->fd());
    if (auto shaken = handshake(ssl->get(), s->fd(), deadline); !shaken) return std::unexpected(shaken.error());
    return sha1_fingerprint(ssl->get());
}

}  // namespace remote
