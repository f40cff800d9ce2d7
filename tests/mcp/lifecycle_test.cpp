// Switching the endpoint on and off, and the status the interface shows.
#include <string>

#include "fixture.hpp"
#include "common/socket.hpp"

using namespace mcp_test;

namespace {

// Tries a fresh loopback connect up to 200 times, 10 ms apart. It returns true at the first
// refusal. It returns false if the port still accepts after every try, so a listener that never
// closes fails the test instead of hanging it.
bool refuses_connections(std::uint16_t port) {
    // The old accept loop lets go of its listener within one poll; wait for that, boundedly.
    for (int i = 0; i < 200; ++i) {
        if (!common::connect_loopback(port, std::chrono::seconds(1))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Serializes through mcp::write_json into an empty string, so tests compare the exact JSON text,
// key order included.
std::string json_of(const mcp::McpStatus& status) {
    std::string out;
    mcp::write_json(out, status);
    return out;
}

}  // namespace

// The generation counter moves only on a real change of state. The first start makes it 1. A
// second enable leaves it at 1 and keeps the same port. A disable makes it 2, and a repeated
// disable leaves it at 2.
TEST(Lifecycle, EnableTwiceDisableTwice) {
    Endpoint endpoint;
    // Before any start, the status reports port 0 in the URL and running false.
    EXPECT_EQ(json_of(mcp::mcp_status(endpoint.app, *endpoint.server)),
              R"({"running":false,"url":"http://127.0.0.1:0/mcp","command":"/opt/qvsql/quorvane-sql"})");

    const std::uint16_t port = endpoint.start();
    EXPECT_EQ(endpoint.server->generation.load(), 1u);
    const auto again = mcp::mcp_set_enabled(endpoint.app, endpoint.server, true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->running);
    EXPECT_EQ(endpoint.server->generation.load(), 1u);
    EXPECT_EQ(endpoint.port(), port);
    EXPECT_EQ(json_of(mcp::mcp_status(endpoint.app, *endpoint.server)),
              R"({"running":true,"url":"http://127.0.0.1:)" + port_text(port) +
                  R"(/mcp","command":"/opt/qvsql/quorvane-sql"})");
    EXPECT_EQ(round_trip(port, post(endpoint.host(), kPing)), json_answer("200 OK", kPong));

    // After a disable the old accept loop may still hold its listener for one poll, which is why
    // refusal is awaited rather than checked once.
    const auto off = mcp::mcp_set_enabled(endpoint.app, endpoint.server, false);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->running);
    EXPECT_EQ(endpoint.server->generation.load(), 2u);
    EXPECT_TRUE(refuses_connections(port));
    ASSERT_TRUE(mcp::mcp_set_enabled(endpoint.app, endpoint.server, false));
    EXPECT_EQ(endpoint.server->generation.load(), 2u);
    EXPECT_FALSE(mcp::mcp_status(endpoint.app, *endpoint.server).running);
}

TEST(Lifecycle, ReEnableAtOnceOnTheSamePort) {
    Endpoint endpoint;
    // Pins the configured port to the one the first start bound, so every later enable must bind
    // exactly that port again while the previous loop is letting go of it.
    endpoint.app.config.mcp_port = endpoint.start();
    // The retries must outlast the old loop's last poll even on a loaded machine; the
    // production window is only a bound, not what this checks.
    endpoint.app.config.mcp_bind_retry_window = std::chrono::seconds(30);
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(mcp::mcp_set_enabled(endpoint.app, endpoint.server, false));
        const auto on = mcp::mcp_set_enabled(endpoint.app, endpoint.server, true);
        ASSERT_TRUE(on) << on.error();
        EXPECT_EQ(round_trip(endpoint.port(), post(endpoint.host(), kPing)), json_answer("200 OK", kPong));
    }
}

// While another socket holds the port, an enable keeps retrying the bind for the whole
// mcp_bind_retry_window before it gives up. It then reports the OS message inside a readable
// error, and the generation stays 0 because nothing started.
TEST(Lifecycle, PortTakenByAnotherListener) {
    auto other = common::listen_loopback(0);
    ASSERT_TRUE(other);
    Endpoint endpoint;
    endpoint.app.config.mcp_port = common::local_port(other->fd());
    const auto started = std::chrono::steady_clock::now();
    const auto on = mcp::mcp_set_enabled(endpoint.app, endpoint.server, true);
    ASSERT_FALSE(on);
    EXPECT_GE(std::chrono::steady_clock::now() - started, endpoint.app.config.mcp_bind_retry_window);
    EXPECT_EQ(on.error(), "Port " + port_text(endpoint.app.config.mcp_port) +
                              " is in use (Address already in use (os error 98)). Quit other copies of Quorvane SQL "
                              "and try again.");
    EXPECT_FALSE(mcp::mcp_status(endpoint.app, *endpoint.server).running);
    EXPECT_EQ(endpoint.server->generation.load(), 0u);
}

// A HeadlessShell made here supplies no executable path, so the status carries an empty command
// rather than a guessed one.
TEST(Lifecycle, CommandIsEmptyWhenTheExecutableIsUnknown) {
    Endpoint endpoint;
    endpoint.use(std::make_shared<platform::HeadlessShell>());
    EXPECT_EQ(mcp::mcp_status(endpoint.app, *endpoint.server).command, "");
}

TEST(Lifecycle, ProductionEndpointConstants) {
    const app::AppConfig config;
    EXPECT_EQ(config.mcp_port, 47824);
    // mcp::status takes the bridge, a port and a running flag, so the URL can be checked without
    // binding the production port.
    const mcp::App bridge{app::mcp_host(std::make_shared<platform::HeadlessShell>()), nullptr, "", config};
    EXPECT_EQ(mcp::status(bridge, config.mcp_port, false).url, "http://127.0.0.1:47824/mcp");
}
