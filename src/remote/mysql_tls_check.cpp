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

#include "common/fd.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "remote/trusted_roots.hpp"

namespace remote {
namespace {

constexpr std::uint32_t kClientProtocol41 = 0x200;
constexpr std::uint32_t kClientSsl = 0x800;
constexpr std::uint32_t kClientSecureConnection = 0x8000;
constexpr std::uint8_t kUtf8mb4 = 45;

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

}  // namespace

Attempt<std::string> mysql_tls_fingerprint(const ConnectOptions& options, Deadline deadline) {
    const std::string& host = options.host;
    common::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return failure(common::last_os_error());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*options.relay_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!set_time_left(s.get(), deadline)) return timed_out();
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        return failure(common::last_os_error());

    // The server's greeting: a 4-byte header, then the handshake (or an error packet).
    auto header = read_exact(s.get(), 4, deadline);
    if (!header) return std::unexpected(header.error());
    std::size_t length = static_cast<unsigned char>((*header)[0]) | static_cast<unsigned char>((*header)[1]) << 8 |
                         static_cast<unsigned char>((*header)[2]) << 16;
    auto greeting = read_exact(s.get(), length, deadline);
    if (!greeting) return std::unexpected(greeting.error());
    const std::string& g = *greeting;
    if (!g.empty() && static_cast<unsigned char>(g[0]) == 0xFF)
        return failure(common::lossy_utf8(g.size() > 9 ? g.substr(9) : "the server refused the connection"));
    std::size_t version_end = g.find('\0', 1);
    // version, thread id (4), scramble (8), filler (1), then the low capability bytes.
    std::size_t caps_at = version_end == std::string::npos ? g.size() : version_end + 1 + 4 + 8 + 1;
    if (caps_at + 2 > g.size()) return failure("unexpected server greeting");
    std::uint32_t caps = static_cast<unsigned char>(g[caps_at]) | static_cast<unsigned char>(g[caps_at + 1]) << 8;
    if (!(caps & kClientSsl)) return failure("the server does not offer TLS");

    std::uint32_t flags = kClientProtocol41 | kClientSsl | kClientSecureConnection;
    std::string request(36, '\0');
    request[0] = 32;  // payload length
    request[3] = 1;   // sequence number
    for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<char>(flags >> (8 * i));
    request[8 + 3] = 1;  // max packet 16 MiB
    request[12] = static_cast<char>(kUtf8mb4);
    if (!set_time_left(s.get(), deadline)) return timed_out();
    if (::send(s.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return failure(common::last_os_error());

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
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
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    if (!ssl) return failure(openssl_error());
    in6_addr ignored6;
    in_addr ignored4;
    bool is_ip = ::inet_pton(AF_INET, host.c_str(), &ignored4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ignored6) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    if (is_ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return failure(openssl_error());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
        if (SSL_set1_host(ssl.get(), host.c_str()) != 1) return failure(openssl_error());
    }
    SSL_set_fd(ssl.get(), s.get());
    if (!set_time_left(s.get(), deadline)) return timed_out();
    if (SSL_connect(ssl.get()) != 1) {
        long verified = SSL_get_verify_result(ssl.get());
        if (verified != X509_V_OK) return failure(std::string("TLS/SSL error: ") + X509_verify_cert_error_string(verified));
        if (Clock::now() >= deadline) return timed_out();
        return failure("TLS/SSL error: " + openssl_error());
    }
    std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl.get()), X509_free);
    if (!cert) return failure("the server sent no certificate");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert.get(), EVP_sha1(), digest, &size) != 1) return failure(openssl_error());
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string fingerprint;
    for (unsigned i = 0; i < size; ++i) {
        fingerprint.push_back(hex[digest[i] >> 4]);
        fingerprint.push_back(hex[digest[i] & 15]);
    }
    return fingerprint;
}

}  // namespace remote
