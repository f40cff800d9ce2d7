/*
 * Builds the fixtures the updater tests run against: in-memory gzip tar archives with any entry
 * names, types and zero padding, and two loopback HTTPS servers. UpdateServer generates a CA, a
 * localhost certificate issued by it and two minisign key pairs in `dir`. It then forks an openssl
 * s_server that works from `www`, so serve, serve_large and manifest only write files that later
 * GET requests return as they stand. TrickleServer loads that same certificate and key into its
 * own TLS context and answers on a background thread, so ca.crt vouches for both servers.
 */
#pragma once
// Test parts for the updater: release archives written by libarchive, a local HTTPS update server
// (`openssl s_server -HTTP` behind a test CA, with a minisign key pair), and an HTTPS server that
// trickles its answer one byte at a time.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "support/connect_loopback.hpp"
#include "support/temp_dir.hpp"

namespace update_testing {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs `command` in a subshell with all output discarded and asserts exit status 0, naming the
// command on failure; as with any gtest ASSERT in a helper, a failure returns only from run.
inline void run(const std::string& command) {
    ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
}

// One archive member as tar_gz writes it; `type` is a libarchive file type constant, and `link` is
// set only for symlinks.
struct Entry {
    Entry(std::string name, std::string content, unsigned type = AE_IFREG, std::string link = {})
        : name(std::move(name)), content(std::move(content)), type(type), link(std::move(link)) {}
    std::string name;
    std::string content;
    unsigned type;
    std::string link;        // symlink target
    std::size_t zeros = 0;   // zero bytes written after `content`, for entries too large to hold
};

// A plain file of `content` followed by `zeros` zero bytes.
inline Entry padded(std::string name, std::string content, std::size_t zeros) {
    Entry entry(std::move(name), std::move(content));
    entry.zeros = zeros;
    return entry;
}

// A tar.gz written by libarchive, so tests can hold names that `tar` itself would refuse.
inline std::string tar_gz(const std::vector<Entry>& entries) {
    // The whole compressed archive must fit this 64 MiB buffer, which libarchive fills in place;
    // `used` ends up holding the bytes written, and the string is cut to that length after
    // closing.
    std::string out(64 * 1024 * 1024, '\0');
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        // Regular files get mode 0644, so the 0755 that a later test checks after installing
        // cannot come from the archive.
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        // The declared size must match the bytes written after the header: content plus padding
        // for regular files and 0 for every other type, e.g. padded("x", "#!", 10) declares 12.
        archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size() + e.zeros) : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
        // Padding goes out in 1 MiB blocks of zeros, so a 64 MiB entry takes 64 writes and no 64
        // MiB string; gzip shrinks these zero runs, which keeps such archives far smaller than
        // what they unpack to.
        const std::string block(1 << 20, '\0');
        for (std::size_t left = e.zeros; left > 0; left -= std::min(left, block.size()))
            archive_write_data(a, block.data(), std::min(left, block.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

// A local HTTPS update server: `openssl s_server -HTTP` answering each path with a file that
// holds the whole response, behind a test CA, plus a minisign key pair.
class UpdateServer {
public:
    // Creates every credential before the first start: a self-signed P-256 CA limited to signing
    // certificates, a localhost key and request, and two passwordless minisign key pairs, `key`
    // and `other`.
    UpdateServer() {
        auto d = dir.path().string();
        run("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
            "-subj /CN=qvsql-test-ca -keyout ca.key -out ca.crt -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign");
        run("cd " + d + " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
            "-keyout server.key -out server.csr");
        // url() names the host localhost, so the server certificate carries DNS:localhost as its
        // subjectAltName and is issued by ca.crt, the file tests give the updater as its CA.
        write_file(dir / "ext.cnf", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
        run("cd " + d + " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile ext.cnf -out server.crt");
        run("cd " + d + " && minisign -G -W -p key.pub -s key.sec && minisign -G -W -p other.pub -s other.sec");
        std::filesystem::create_directories(dir / "www/sql");
        // start leaves pid_ at 0 whenever the server did not come up, so up to five attempts are
        // made, each on a newly chosen port.
        for (int attempt = 0; attempt < 5 && !pid_; ++attempt) start();
    }
    ~UpdateServer() {
        // Only a server that answered a connection is stopped, by SIGTERM and then a blocking wait
        // that reaps the child.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    bool running() const { return pid_ > 0; }
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
    // Returns the Base64 of the whole public-key file, the form tests set as the updater's key;
    // "other.pub" gives a key that key.sec signatures do not match.
    std::string key(const char* name = "key.pub") const { return common::base64(read_file(dir / name)); }

    // The whole response to GET `path`.
    void serve(const std::string& path, const std::string& status, const std::string& body, bool length = true,
               const std::string& headers = "") {
        std::filesystem::create_directories((dir / ("www" + path)).parent_path());
        // s_server -HTTP sends this file's bytes as they stand, so it holds the status line, extra
        // `headers` and optional Content-Length; e.g. serve("/a", "200 OK", "hi") writes "HTTP/1.1
        // 200 OK\r\nContent-Length: 2\r\n\r\nhi".
        write_file(dir / ("www" + path), "HTTP/1.1 " + status + "\r\n" + headers +
                                             (length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
                                             "\r\n" + body);
    }

    // A 200 answer to GET `path` of `size` filler bytes, written piece by piece.
    void serve_large(const std::string& path, std::size_t size) {
        std::filesystem::create_directories((dir / ("www" + path)).parent_path());
        std::FILE* file = std::fopen((dir / ("www" + path)).c_str(), "wb");
        ASSERT_TRUE(file);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        std::fwrite(head.data(), 1, head.size(), file);
        // The body goes out in 1 MiB blocks of 'q', so a 300 MiB answer never sits in memory.
        const std::string block(1 << 20, 'q');
        for (std::size_t left = size; left > 0; left -= std::min(left, block.size()))
            std::fwrite(block.data(), 1, std::min(left, block.size()), file);
        ASSERT_EQ(std::fclose(file), 0);
    }

    // The Base64 minisign signature file of `data`, as a manifest carries it; a release's trusted
    // comment names its version.
    std::string sign(const std::string& data, bool legacy = false, const char* secret = "key.sec",
                     const std::string& comment = "quorvane-sql 0.2.0") const {
        // The fixed file names `signed` and `signed.minisig` are overwritten by each call, and
        // `-l` asks minisign for the legacy format. The comment is passed through "$(cat
        // comment)", so spaces and tabs reach minisign as one trusted comment.
        write_file(dir / "signed", data);
        write_file(dir / "comment", comment);
        run("cd " + dir.path().string() + " && minisign -S " + (legacy ? "-l " : "") + "-s " + secret +
            " -m signed -t \"$(cat comment)\"");
        return common::base64(read_file(dir / "signed.minisig"));
    }

    void manifest(const std::string& version, const std::string& archive_path, const std::string& signature,
                  const std::string& notes = R"("Faster grids.")") {
        // `notes` is pasted in as raw JSON, so "null" yields a JSON null while the default is a
        // quoted string; the other values are pasted without escaping, so they must hold no quote
        // characters.
        serve("/sql/latest.json", "200 OK",
              R"({"version":")" + version + R"(","notes":)" + notes + R"(,"pub_date":"2026-12-01T00:00:00Z",)" +
                  R"("platforms":{"linux-x86_64":{"url":")" + url(archive_path) + R"(","signature":")" + signature +
                  R"("}}})");
    }

    TempDir dir;

private:
    void start() {
        // Binding a probe to port 0 on loopback lets the kernel pick a free port, read back by
        // getsockname; the probe is closed before the child binds that number.
        auto probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(probe);
        port_ = ntohs(address.sin_port);

        pid_t pid = ::fork();
        // The child gets its own process group and works from `www`, so request paths map onto
        // files there and the credentials sit one level up; _exit(127) ends it if chdir or exec
        // fails, without running the parent's exit handlers.
        if (pid == 0) {
            ::setpgid(0, 0);
            if (::chdir((dir / "www").c_str()) != 0) ::_exit(127);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string accept = "127.0.0.1:" + std::to_string(port_);
            ::execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert", "../server.crt",
                     "-key", "../server.key", "-HTTP", nullptr);
            ::_exit(127);
        }
        // Polls for up to 5 s in 20 ms steps; a successful loopback connect means s_server is
        // listening, and only then is pid_ set, otherwise the child is terminated and reaped.
        for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // the port was taken: try another
            try {
                ::close(testing_support::connect_loopback(port_));
                pid_ = pid;
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(20ms);
            }
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    std::uint16_t port_ = 0;
    pid_t pid_ = 0;
};


// An HTTPS server on loopback, with the update server's certificate, that answers every request
// with a 200 announcing `length` bytes and then sends one byte per `every`, until it is destroyed.
class TrickleServer {
public:
    // Order matters: TLS context, then a loopback listener on a kernel-chosen port with a backlog
    // of 8, and only then the serving thread, so port_ is set before the thread runs. Any failure
    // throws before the thread starts.
    TrickleServer(const std::filesystem::path& cert, const std::filesystem::path& key, std::size_t length,
                  std::chrono::milliseconds every)
        : length_(length), every_(every) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that leaves must not end the test
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ || SSL_CTX_use_certificate_chain_file(context_, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the trickle server's certificate could not be loaded");
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("the trickle server cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TrickleServer() {
        // serve checks stop_ after each 50 ms poll and trickle between 10 ms sleeps; the listener
        // and context are released only after join, once the thread no longer uses them.
        stop_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }

    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
    // Counts accepted sockets, whether or not their TLS handshake succeeds.
    int connections() const { return connections_; }

private:
    // One connection at a time, each until the client leaves or the server stops.
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            // An empty or failed poll, like a failed accept, just loops again so stop_ is
            // rechecked.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Connections are handled on this thread in turn, so a second client waits in the
            // backlog until the first leaves; the SSL object and socket are released on every
            // path.
            ++connections_;
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) trickle(ssl);
            SSL_free(ssl);
            ::close(fd);
        }
    }

    void trickle(SSL* ssl) {
        std::string request;
        char buffer[4096];
        // The request is read only up to the blank line ending its headers and its path is
        // ignored, so every URL gets the same answer; a client that closes first ends it with
        // nothing sent.
        while (request.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length_) + "\r\n\r\n";
        if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) return;
        // One 'x' per every_, waiting in 10 ms sleeps so stop_ is seen quickly; e.g. 1,000,000
        // bytes at 200 ms take 200,000 s, so the tests' deadlines and rate limits end the transfer
        // first.
        for (std::size_t sent = 0; sent < length_ && !stop_; ++sent) {
            if (SSL_write(ssl, "x", 1) <= 0) return;
            for (auto until = std::chrono::steady_clock::now() + every_; !stop_ && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(10ms);
        }
    }

    std::size_t length_;
    std::chrono::milliseconds every_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Shared with the serving thread: the destructor sets stop_, and tests read connections_ while
    // serve runs.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace update_testing
