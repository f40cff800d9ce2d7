#pragma once
// A real endpoint on a free loopback port with the headless shell as its host, and a raw HTTP client.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/mcp_host.hpp"
#include "mcp/server.hpp"
#include "common/socket.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/timed_receive.hpp"

namespace mcp_test {

// What the tests' own writes may take: more than any of them needs on a loaded machine.
inline constexpr auto kWriteLimit = std::chrono::minutes(1);


inline std::string port_text(std::uint16_t port) { return std::to_string(port); }

struct Endpoint {
    std::shared_ptr<platform::HeadlessShell> shell =
        std::make_shared<platform::HeadlessShell>("/opt/qvsql/quorvane-sql");
    std::shared_ptr<mcp::McpServer> server = std::make_shared<mcp::McpServer>();
    mcp::App app;

    explicit Endpoint(std::shared_ptr<engine::Workspace> workspace = nullptr) {
        use(shell);
        app.workspace = std::move(workspace);
        app.version = "0.1.4";
        app.config.mcp_port = 0;
    }
    ~Endpoint() { (void)mcp::mcp_set_enabled(app, server, false); }

    // The bridge reaches `headless` as the application's shell would be reached.
    void use(std::shared_ptr<platform::HeadlessShell> headless) {
        shell = headless;
        app.host = ::app::mcp_host(std::move(headless));
    }

    std::uint16_t start() {
        auto status = mcp::mcp_set_enabled(app, server, true);
        EXPECT_TRUE(status.has_value()) << (status ? "" : status.error());
        return server->port.load();
    }
    std::uint16_t port() const { return server->port.load(); }
    std::string host() const { return "127.0.0.1:" + port_text(port()); }
};

// Connects to the port; the socket's reads give up after `limit`.
inline common::Socket connect_to(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto socket = common::connect_loopback(port, std::chrono::seconds(5));
    EXPECT_TRUE(socket.has_value()) << (socket ? "" : socket.error());
    if (!socket) return {};
    int one = 1;
    ::setsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    common::set_read_timeout(socket->fd(), limit);
    return std::move(*socket);
}

// Everything the server sends until it closes; "<timeout>" when the read limit passed first.
inline std::string read_all(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = testing_support::timed_receive(fd, buffer, sizeof buffer);
        if (n == 0) return out;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? out + "<timeout>" : out + "<error>";
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sends the bytes, ends our side of the stream, and reads the whole answer.
inline std::string round_trip(std::uint16_t port, const std::string& bytes) {
    auto socket = connect_to(port);
    if (!socket) return "<no connection>";
    common::send_all(socket.fd(), bytes, kWriteLimit);
    ::shutdown(socket.fd(), SHUT_WR);
    return read_all(socket.fd());
}

inline std::string post(const std::string& host, const std::string& body, const std::string& extra = "") {
    return "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string json_answer(std::string_view status, const std::string& body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

inline std::string text_answer(std::string_view status, const std::string& body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

inline const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
inline const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
inline const std::string kBadRequest = text_answer("400 Bad Request", "Bad request");
inline const std::string kForbidden = text_answer("403 Forbidden", "Forbidden");
inline const std::string kParseError =
    json_answer("400 Bad Request", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvsql-mcp-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace mcp_test

#include <sqlite3.h>

#include "engine/workspace.hpp"
#include "mcp/dispatcher.hpp"

namespace mcp_test {

// A workspace in a temporary application directory with real SQLite files.
struct Sources {
    TempDir dir;
    std::shared_ptr<engine::Workspace> workspace;

    Sources() {
        auto created = engine::Workspace::create_new(dir.path() / "app");
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
        if (created) workspace = *created;
    }

    // Creates the database with `setup`, opens it read-only and sets its AI access.
    std::string open_db(const std::string& name, const std::string& setup, bool schema, bool rows) {
        const auto path = dir.path() / name;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        auto info = workspace->open(path, false);
        EXPECT_TRUE(info.has_value()) << (info ? "" : info.error());
        if (!info) return {};
        if (schema || rows) {
            auto granted = workspace->grant(info->id, schema, rows);
            EXPECT_TRUE(granted.has_value()) << (granted ? "" : granted.error());
        }
        return info->id;
    }
};

// Calls a tool through the dispatcher and gives back the tool result.
inline nlohmann::json call_tool(Endpoint& endpoint, const std::string& name, nlohmann::json arguments) {
    const nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                    {"params", {{"name", name}, {"arguments", std::move(arguments)}}}};
    const auto answer = mcp::handle(message, endpoint.app, *endpoint.server);
    EXPECT_TRUE(answer && answer->contains("result"));
    return answer && answer->contains("result") ? (*answer)["result"] : nlohmann::json();
}

inline nlohmann::json failure(std::string_view message) { return mcp::tool_error(message); }

// The value of a successful tool result.
inline nlohmann::json value_of(const nlohmann::json& result) {
    EXPECT_FALSE(result.contains("isError")) << result.dump();
    if (result.contains("isError")) return nullptr;
    return nlohmann::json::parse(result["content"][0]["text"].get<std::string>());
}

}  // namespace mcp_test
