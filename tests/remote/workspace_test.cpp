/*
 * Tests the remote workspace: loading saved connection profiles from connections.json in a
 * directory, and the live sources it opens against a test PostgreSQL server. The startup tests
 * show that a missing or empty list gives no profiles and that valid lists load whole. They also
 * show that an unreadable, mistyped, oversized or misplaced file makes create_new fail with a
 * message. The fixture connects real sources, then drives lookups, listing, write access, closing
 * and quitting. Holding a source's session lock or setting its in_transaction flag simulates busy
 * connections and open transactions.
 */
#include "remote/workspace.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/servers.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// One complete profile with every field the loader requires, tls among them; caFile and ssh may be
// null.
const char* kProfile = R"({"name":"n","kind":"mysql","host":"h","port":3306,"username":"u","database":"d",
  "tls":"disabled","caFile":null,"ssh":null})";

TEST(RemoteWorkspace, LoadsSavedProfilesAsTheyAre) {
    TempDir dir;
    // There is no connections.json yet, so the workspace opens with no profiles.
    auto none = remote::RemoteWorkspace::create_new(dir.path());
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE((*none)->profiles()->empty());

    write_file(dir / "connections.json", "[]");
    auto empty = remote::RemoteWorkspace::create_new(dir.path());
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE((*empty)->profiles()->empty());

    // Extra keys, duplicates and more than forty entries all load unchanged.
    std::string list = "[";
    // 45 copies of the same profile, joined by commas, so the list holds both duplicates and more
    // than forty entries.
    for (int i = 0; i < 45; ++i) list += std::string(i ? "," : "") + kProfile;
    // Inserting before the last character, the closing brace of the final copy, adds an unknown
    // key to that entry only.
    list.insert(list.size() - 1, R"(,"extra":true)");
    write_file(dir / "connections.json", list + "]");
    auto loaded = remote::RemoteWorkspace::create_new(dir.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ((*loaded)->profiles()->size(), 45u);
    // Loading profiles connects nothing, so there are no sources yet.
    EXPECT_TRUE((*loaded)->sources()->empty());
}

TEST(RemoteWorkspace, BadProfileFilesStopStartUp) {
    struct Case {
        const char* content;
        const char* starts;
    };
    // Each message is a shared prefix followed by the JSON reader's own text, so only the start is
    // compared.
    const Case cases[] = {
        {R"({"name":"n"})", "Could not read connection profiles: invalid type: expected a sequence"},
        {R"([{"name":"n","kind":"mysql","host":"h","port":1,"username":"u","database":"d"}])",
         "Could not read connection profiles: missing field `tls`"},
        {R"([{"name":"n","name":"m"}])", "Could not read connection profiles: duplicate field `name`"},
        {"[", "Could not read connection profiles: syntax error while parsing value - unexpected end of input"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "connections.json", c.content);
        auto opened = remote::RemoteWorkspace::create_new(dir.path());
        ASSERT_FALSE(opened) << c.content;
        EXPECT_TRUE(opened.error().starts_with(c.starts)) << opened.error();
    }
    TempDir dir;
    const std::string move_aside = ". Move " + (dir / "connections.json").string() + " aside to start without it.";
    // A directory in place of the file gives the OS error, then advice naming the path to move
    // aside.
    std::filesystem::create_directory(dir / "connections.json");
    auto opened = remote::RemoteWorkspace::create_new(dir.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Is a directory (os error 21)" + move_aside);
    // Forty profiles are far smaller; a huge file is refused without being read.
    std::filesystem::remove(dir / "connections.json");
    write_file(dir / "connections.json", "[");
    // truncate extends the one-byte file to 2 << 30 bytes, 2 GiB, without writing data, so the
    // size limit must refuse it.
    ASSERT_EQ(::truncate((dir / "connections.json").c_str(), 2ll << 30), 0);
    auto huge = remote::RemoteWorkspace::create_new(dir.path());
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "The file is larger than 16 MiB" + move_aside);
}

struct RemoteSources : ::testing::Test {
    TempDir dir;
    // Each test gets a fresh directory and a workspace over it; the result is dereferenced without
    // a check.
    std::shared_ptr<remote::RemoteWorkspace> ws = *remote::RemoteWorkspace::create_new(dir.path());

    // A real connection to the test PostgreSQL server under its own name.
    std::shared_ptr<remote::Source> add(std::string name) {
        const auto& servers = testing_support::Servers::get();
        remote::ConnectRequest request;
        request.profile = {std::move(name), "postgres", "127.0.0.1", servers.port("PG_PORT"), servers["PG_USER"],
                           "postgres", "disabled", std::nullopt, std::nullopt};
        request.password = servers["PG_PASSWORD"];
        auto info = ws->connect(request);
        // A failed connect throws, so the test stops with the server's message instead of
        // dereferencing an empty result.
        if (!info) throw std::runtime_error(info.error());
        return *ws->source(info->id);
    }
};

TEST_F(RemoteSources, LookupsAndInfo) {
    // Before any connection, looking up a source answers with the reconnect message.
    EXPECT_EQ(ws->source("remote:").error(), remote::kReconnect);
    auto source = add("a");
    auto id = remote::profile_id(source->profile);
    EXPECT_EQ(*ws->source(id), source);
    auto list = *ws->sources();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].path, "postgres://127.0.0.1:" + testing_support::Servers::get()["PG_PORT"] + "/postgres");
    EXPECT_EQ(list[0].kind, "postgres");
    EXPECT_FALSE(list[0].mcp_schema || list[0].mcp_rows);
    // The session string is 36 characters long, and this new source has neither MCP flag set.
    EXPECT_EQ(list[0].session.size(), 36u);

    // A source that lost its connection stays open but is no longer listed.
    EXPECT_EQ(remote::disconnect(**source->session.try_lock(), false, ws->limits()), "");
    EXPECT_TRUE(ws->sources()->empty());
    EXPECT_EQ(ws->writable(id, true).error(), "Connection closed. Reconnect before changing write access.");
    EXPECT_TRUE(ws->close(id));
    EXPECT_EQ(ws->source(id).error(), remote::kReconnect);
}

TEST_F(RemoteSources, WritableRaisesTheRevisionEachTime) {
    auto source = add("a");
    auto id = remote::profile_id(source->profile);
    // The revision goes up on every call, even when write access is already on.
    EXPECT_EQ(ws->writable(id, true)->revision, 1u);
    auto again = ws->writable(id, true);
    EXPECT_EQ(again->revision, 2u);
    EXPECT_TRUE(again->writable);
    (**source->session.try_lock()).in_transaction = true;
    EXPECT_EQ(ws->writable(id, false).error(), "Finish the transaction before changing write access.");
}

TEST_F(RemoteSources, BusyAndTransactionsRefuseCloseListAndQuit) {
    auto idle = add("idle");
    auto busy = add("busy");
    EXPECT_TRUE(ws->can_quit());
    {
        // While this block holds busy's session lock, that source counts as busy, and listing,
        // closing, quitting and write changes are all refused.
        auto held = busy->session.try_lock();
        auto id = remote::profile_id(busy->profile);
        EXPECT_EQ(ws->sources().error(), "A connection is busy.");
        EXPECT_EQ(ws->close(id).error(), "Finish or cancel the remote query before disconnecting.");
        EXPECT_EQ(ws->can_quit().error(), "Finish or cancel remote database work before quitting.");
        EXPECT_EQ(ws->writable(id, true).error(), "The connection is busy.");
    }
    (**idle->session.try_lock()).in_transaction = true;
    // The idle source's open transaction blocks both quitting and closing it until the flag is
    // cleared.
    EXPECT_EQ(ws->can_quit().error(), "Commit or roll back remote transactions before quitting.");
    EXPECT_EQ(ws->close(remote::profile_id(idle->profile)).error(), "Commit or roll back before disconnecting.");
    (**idle->session.try_lock()).in_transaction = false;
    EXPECT_TRUE(ws->close(remote::profile_id(idle->profile)));
    EXPECT_TRUE(ws->can_quit());
}

TEST_F(RemoteSources, PoisonedLocksAnswerTheRestartMessage) {
    // Once the sources lock is marked failed, every accessor answers with the state-unavailable
    // message instead of working.
    ws->sources_lock().mark_failed();
    EXPECT_EQ(ws->source("remote:x").error(), remote::kStateUnavailable);
    EXPECT_EQ(ws->sources().error(), remote::kStateUnavailable);
    EXPECT_EQ(ws->can_quit().error(), remote::kStateUnavailable);
}

}  // namespace
