/*
 * Drives engine::Workspace through its public calls against real files in a fresh temporary folder
 * per test. It covers opening, creating and reopening SQLite, CSV and SQL sources, the
 * recent-files catalog in sources.json, write access, grants, closing, cancelling and quitting.
 * Each test starts from a workspace made by create_new in the fixture, so catalog state never
 * carries from one test to the next. The helpers reach an open source's SQLite connection through
 * try_lock and run statements on it directly. That lets tests observe read-only mode, foreign keys
 * and busy or transaction states from outside the workspace. Error texts are compared word for
 * word, so any change of wording in the engine must be mirrored here.
 */
#include "engine/workspace.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/crypto.hpp"
#include "engine/csv_import.hpp"
#include "engine/csv_options.hpp"
#include "engine/csv_preview.hpp"
#include "engine/csv_save.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::make_sqlite;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Only whether an operation failed, and its message.
template <class T>
common::Status outcome(const common::Result<T>& result) {
    // Drops the value so calls that return different Result types can share one Status-returning
    // case list, while an error keeps its message unchanged.
    if (result) return {};
    return common::fail(result.error());
}

// Message returned once a lock the call needs has been marked failed; FailedLocksStayFailed
// expects it from the catalog, grant and sources locks alike.
constexpr const char* kLockFailed = "The workspace operation failed. Restart the app before continuing.";

class WorkspaceTest : public testing::Test {
protected:
    // Runs before every test; the workspace lives under dir/app, so sources.json and its temporary
    // file sit at known paths for the catalog checks.
    void SetUp() override {
        auto created = engine::Workspace::create_new(app_dir());
        ASSERT_TRUE(created) << created.error();
        ws = *created;
    }
    fs::path app_dir() const { return dir / "app"; }
    // Builds a real SQLite file at dir/name with the given schema and returns its path.
    fs::path db(const char* name, const char* sql = "CREATE TABLE t(a);") const {
        make_sqlite(dir / name, sql);
        return dir / name;
    }
    std::string catalog_file() const { return read_file(app_dir() / "sources.json"); }
    // Both helpers run SQL on the source's current connection directly, bypassing the workspace;
    // scalar returns the first column, exec the raw sqlite3_exec result code.
    long long scalar(std::string_view id, const char* sql) {
        auto source = ws->source(id).value();
        return testing_support::scalar(source->sqlite->connection.try_lock().value()->get(), sql);
    }
    int exec(std::string_view id, const char* sql) {
        auto source = ws->source(id).value();
        return sqlite3_exec(source->sqlite->connection.try_lock().value()->get(), sql, nullptr, nullptr, nullptr);
    }

    TempDir dir;
    std::shared_ptr<engine::Workspace> ws;
};

TEST_F(WorkspaceTest, OpenDescribesTheSource) {
    const auto path = db("data.db");
    auto info = ws->open(path, false);
    ASSERT_TRUE(info) << info.error();
    // The id is the first 24 hex digits of SHA-256 over the path string, and source_id must
    // compute the same value.
    EXPECT_EQ(info->id, common::sha256_hex(path.string()).substr(0, 24));
    EXPECT_EQ(info->id, engine::source_id(path));
    EXPECT_EQ(info->name, "data.db");
    EXPECT_EQ(info->path, path.string());
    EXPECT_EQ(info->kind, "sqlite");
    EXPECT_FALSE(info->writable);
    // A freshly opened source has neither grant flag.
    EXPECT_FALSE(info->mcp_schema || info->mcp_rows);
    EXPECT_EQ(info->revision, 0u);
    // 22 Base64 characters plus == padding is the encoding of exactly 16 bytes.
    EXPECT_TRUE(std::regex_match(info->session, std::regex("[A-Za-z0-9+/]{22}==")));
    // The catalog is compact JSON, one object per entry, with kinds named as in the answers.
    EXPECT_EQ(catalog_file(), R"({"recent":[{"path":")" + path.string() + R"(","kind":"sqlite"}]})");
    // Opening with false gives a read-only connection, so writes fail with SQLITE_READONLY before
    // reaching the file.
    EXPECT_EQ(exec(info->id, "INSERT INTO t VALUES (1)"), SQLITE_READONLY);
}

TEST_F(WorkspaceTest, SameFileTwiceOrThroughALinkIsOneSource) {
    const auto path = db("data.db");
    fs::create_symlink(path, dir / "link.sqlite");
    auto first = ws->open(path, false).value();
    // The link resolves to the same canonical path and so the same id. The open source comes back
    // unchanged: its writable=true request has no effect, and the path shown is the target's.
    auto again = ws->open(dir / "link.sqlite", true);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->id, first.id);
    EXPECT_EQ(again->session, first.session);
    EXPECT_EQ(again->path, path.string());
    EXPECT_FALSE(again->writable);
    // The link adds no second list entry.
    EXPECT_EQ(ws->recent().value().size(), 1u);

    // Closed and opened again: same id, new session, fresh state.
    ASSERT_TRUE(ws->writable(first.id, true));
    ASSERT_TRUE(ws->close(first.id));
    // Write access was switched on before the close, yet the reopen is read-only at revision 0, so
    // neither state survives a close.
    auto reopened = ws->open(path, false).value();
    EXPECT_EQ(reopened.id, first.id);
    EXPECT_NE(reopened.session, first.session);
    EXPECT_EQ(reopened.revision, 0u);
    EXPECT_FALSE(reopened.writable);
}

TEST_F(WorkspaceTest, KindComesFromTheCanonicalName) {
    write_file(dir / "a.TSV", "x\ty\n");
    write_file(dir / "b.SQL", "select 1;");
    write_file(dir / "empty.bin", "");
    write_file(dir / "data.txt", "hello, this is text and not a database at all\n");
    write_file(dir / "noext", "hello, this is text and not a database at all\n");
    write_file(dir / ".csv", "hello, this is text and not a database at all\n");
    // Kinds follow the extension of the resolved target in any letter case, so link.db counts as
    // CSV. An empty file is taken as SQLite. The text files are probed as SQLite and refused,
    // including ".csv", whose whole name is a stem with no extension.
    fs::create_symlink(dir / "a.TSV", dir / "link.db");
    const std::pair<const char*, const char*> kinds[] = {
        {"a.TSV", "csv"}, {"b.SQL", "sql"}, {"empty.bin", "sqlite"}, {"link.db", "csv"}};
    for (const auto& [name, kind] : kinds) {
        auto info = ws->open(dir / name, false);
        ASSERT_TRUE(info) << name << ": " << info.error();
        EXPECT_EQ(info->kind, kind) << name;
        EXPECT_FALSE(info->writable);
    }
    for (const char* name : {"data.txt", "noext", ".csv"}) {
        auto info = ws->open(dir / name, false);
        ASSERT_FALSE(info) << name;
        EXPECT_EQ(info.error(), "This file is not a readable SQLite database: file is not a database");
    }
    // Three entries, because link.db shares a.TSV's id and the refused files are never recorded.
    EXPECT_EQ(ws->recent().value().size(), 3u);
    // The stored list names the kinds as the answers do, newest first.
    auto stored = nlohmann::json::parse(read_file(ws->directory() / "sources.json"));
    std::vector<std::pair<std::string, std::string>> remembered;
    for (const auto& entry : stored["recent"])
        remembered.emplace_back(fs::path(entry["path"].get<std::string>()).filename(), entry["kind"]);
    // Newest first: empty.bin was the last accepted open.
    EXPECT_EQ(remembered, (std::vector<std::pair<std::string, std::string>>{
                              {"empty.bin", "sqlite"}, {"b.SQL", "sql"}, {"a.TSV", "csv"}}));
}

TEST_F(WorkspaceTest, OpenRefusals) {
    // A relative path is reported as given, followed by the OS error text and its number.
    auto missing = ws->open("relative/missing.db", false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not open relative/missing.db: No such file or directory (os error 2)");

    // A path that is not UTF-8 would be remembered under a lossy name that points nowhere.
    const fs::path bad = dir / "bad\xFF.db";
    make_sqlite(bad);
    auto refused = ws->open(bad, false);
    ASSERT_FALSE(refused);
    // The index in the message is the byte offset of 0xFF in the native path; the name shown
    // carries the replacement character in its place.
    const std::string index = std::to_string(bad.native().find('\xFF'));
    EXPECT_EQ(refused.error(), "Could not open " + (dir / "bad\xEF\xBF\xBD.db").string() +
                                   ": invalid utf-8 sequence of 1 bytes from index " + index);
    // A refused open leaves no list entry, no catalog file and no registered source.
    EXPECT_TRUE(ws->recent().value().empty());
    EXPECT_FALSE(fs::exists(app_dir() / "sources.json"));
    EXPECT_TRUE(ws->sources(false).value().empty());
}

TEST_F(WorkspaceTest, RecentListKeepsFortyNewestFirst) {
    std::vector<fs::path> files;
    // 41 opens against a cap of 40, so f0 is dropped and f40 leads.
    for (int i = 0; i < 41; ++i) {
        files.push_back(dir / ("f" + std::to_string(i) + ".sql"));
        write_file(files.back(), "");
        ASSERT_TRUE(ws->open(files.back(), false));
    }
    std::string expected = R"({"recent":[)";
    for (int i = 40; i >= 1; --i) {
        expected += R"({"path":")" + files[i].string() + R"(","kind":"sql"})";
        if (i > 1) expected += ",";
    }
    expected += "]}";
    EXPECT_EQ(catalog_file(), expected);
    // The catalog is written through sources.json.tmp, which must be gone after a successful
    // write.
    EXPECT_FALSE(fs::exists(app_dir() / "sources.json.tmp"));

    // Opening an entry again (after closing it) moves it to the front without a duplicate.
    const auto id = engine::source_id(files[5]);
    // Closing comes first because opening an already open file returns the open source without
    // consulting the list.
    ASSERT_TRUE(ws->close(id));
    ASSERT_TRUE(ws->open(files[5], false));
    const auto recent = ws->recent().value();
    ASSERT_EQ(recent.size(), 40u);
    EXPECT_EQ(recent[0].path, files[5].string());
    // The rest keep their order, so f40 slides to second place.
    EXPECT_EQ(recent[1].path, files[40].string());
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [&](auto& s) { return s.id == id; }), 1);

    // A restarted workspace sees the same list.
    auto restarted = engine::Workspace::create_new(app_dir()).value();
    const auto restored = restarted->recent().value();
    ASSERT_EQ(restored.size(), 40u);
    EXPECT_EQ(restored[0].id, id);
}

TEST_F(WorkspaceTest, LongerListOnDiskIsShortenedAtTheNextOpen) {
    std::string text = R"({"recent":[)";
    // Entries here are [path, kind] arrays rather than the objects the workspace writes, and the
    // 45 read back show this form loads too.
    for (int i = 0; i < 45; ++i) text += std::string(i ? "," : "") + R"(["/nowhere/)" + std::to_string(i) + R"(.db","sqlite"])";
    text += "]}";
    write_file(app_dir() / "sources.json", text);
    auto restored = engine::Workspace::create_new(app_dir()).value();
    // Loading alone does not shorten the list; only the next write trims it.
    EXPECT_EQ(restored->recent().value().size(), 45u);
    ASSERT_TRUE(restored->open(db("x.db"), false));
    const auto recent = restored->recent().value();
    ASSERT_EQ(recent.size(), 40u);
    // x.db takes the front and /nowhere/0 through /nowhere/38 fill the other 39 places, so
    // /nowhere/39 to /nowhere/44 are dropped.
    EXPECT_EQ(recent[39].path, "/nowhere/38.db");
}

TEST_F(WorkspaceTest, FailedCatalogWriteKeepsTheListButRegistersNothing) {
    // A leftover temporary file of a writer that died is no obstacle; a folder in its place is.
    write_file(app_dir() / "sources.json.tmp", "{\"recent\":[");
    // The stale temporary file does not block the write and is gone afterwards.
    ASSERT_TRUE(ws->open(db("first.db"), false));
    EXPECT_FALSE(fs::exists(app_dir() / "sources.json.tmp"));
    ASSERT_EQ(ws->recent().value().size(), 1u);

    // A directory at the temporary path makes the next catalog write fail with EEXIST.
    fs::create_directory(app_dir() / "sources.json.tmp");
    const auto path = db("data.db");
    auto info = ws->open(path, false);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "File exists (os error 17)");
    // The in-memory list holds the new entry despite the failed write, but the source itself is
    // not registered.
    EXPECT_EQ(ws->recent().value().size(), 2u);
    EXPECT_EQ(ws->source(engine::source_id(path)).error(), engine::kSourceNotOpen);
}

TEST_F(WorkspaceTest, CreateNewDatabases) {
    // .sqlite, .sqlite3 and .db are accepted in any case; each new database is writable and
    // stamped with user_version 1.
    for (const char* name : {"db.sqlite3", "db.SQLITE", "x.Db"}) {
        auto info = ws->create(dir / name);
        ASSERT_TRUE(info) << name << ": " << info.error();
        EXPECT_TRUE(info->writable);
        EXPECT_EQ(info->kind, "sqlite");
        EXPECT_EQ(scalar(info->id, "PRAGMA user_version"), 1);
        EXPECT_EQ(exec(info->id, "CREATE TABLE t(a)"), SQLITE_OK);
    }
    // A refused name creates no file.
    for (const char* name : {"db.sql", "noext", ".sqlite"}) {
        auto refused = ws->create(dir / name);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), "Choose a database filename ending in .sqlite, .sqlite3 or .db.");
        EXPECT_FALSE(fs::exists(dir / name));
    }
}

TEST_F(WorkspaceTest, CreateNeverTouchesAnExistingFile) {
    write_file(dir / "keep.db", "precious bytes");
    auto refused = ws->create(dir / "keep.db");
    ASSERT_FALSE(refused);
    // An existing file is refused with EEXIST, and its bytes stay as they were.
    EXPECT_EQ(refused.error(), "Choose a new database filename: File exists (os error 17)");
    EXPECT_EQ(read_file(dir / "keep.db"), "precious bytes");
    EXPECT_TRUE(ws->recent().value().empty());
}

TEST_F(WorkspaceTest, CreateRemovesTheFileWhenOpeningFails) {
    const fs::path bad = dir / "bad\xFF.db";
    // The non-UTF-8 name fails at open, and the file the call created is removed again.
    auto refused = ws->create(bad);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Could not open ")) << refused.error();
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_TRUE(ws->recent().value().empty());
}

TEST_F(WorkspaceTest, AnalysisIsAlwaysWritable) {
    // analysis() returns the Analysis.sqlite source, always writable.
    auto created = ws->analysis();
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->name, "Analysis.sqlite");
    EXPECT_TRUE(created->writable);
    EXPECT_EQ(scalar(created->id, "PRAGMA user_version"), 1);

    // Open read-only by another route, then asked for again: switched, revision raised.
    ASSERT_TRUE(ws->writable(created->id, false));
    auto switched = ws->analysis();
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_TRUE(switched->writable);
    EXPECT_EQ(switched->revision, 2u);
    EXPECT_EQ(switched->session, created->session);

    // Reopened from the list it comes back writable too.
    ASSERT_TRUE(ws->close(created->id));
    // Reopen makes an exception for Analysis.sqlite, which comes back writable.
    auto reopened = ws->reopen(created->id);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_TRUE(reopened->writable);
    EXPECT_EQ(reopened->revision, 0u);
}

TEST_F(WorkspaceTest, ReopenFromRecentFiles) {
    const auto path = db("data.db");
    // w.db was created writable, yet reopen brings it back read-only and moves it to the front of
    // the list.
    const auto id = ws->create(dir / "w.db").value().id;
    const auto data_id = ws->open(path, false).value().id;
    ASSERT_TRUE(ws->close(id));
    auto reopened = ws->reopen(id);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_FALSE(reopened->writable);  // only "Analysis.sqlite" comes back writable
    EXPECT_EQ(ws->recent().value()[0].id, id);

    // An id not in the list is refused, with advice to use Open file.
    EXPECT_EQ(ws->reopen("000000000000000000000000").error(),
              "This file is no longer in recent files. Use Open file to locate it.");

    ASSERT_TRUE(ws->close(data_id));
    // A vanished file fails at open but keeps its list entry, so the list still holds both files.
    fs::remove(path);
    EXPECT_EQ(ws->reopen(data_id).error(),
              "Could not open " + path.string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(ws->recent().value().size(), 2u);
}

TEST_F(WorkspaceTest, ForeignKeysAreEnforced) {
    const auto path = db("fk.db",
                         "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                         "CREATE TABLE c(p INTEGER REFERENCES p(id));");
    // Opened writable so the insert reaches the constraint check; 9 has no parent row, so
    // SQLITE_CONSTRAINT shows foreign keys are switched on for this connection.
    const auto id = ws->open(path, true).value().id;
    EXPECT_EQ(exec(id, "INSERT INTO c VALUES (9)"), SQLITE_CONSTRAINT);
}

// A FIFO, socket or device where a file belongs is refused by name before anything reads it;
// reading one would hold the worker for good (a FIFO without a writer never answers).
TEST_F(WorkspaceTest, SpecialFilesAreRefusedBeforeAnyRead) {
    // One FIFO per kind of file the engine reads or writes, so each entry point meets one.
    for (const char* name : {"pipe.sqlite", "pipe.csv", "pipe.sql", "pipe.json"})
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0666), 0) << name;
    // Binding a Unix socket leaves a socket file named socket.db on disk.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket.db").string();
    // sun_path is a fixed-size array; the path must fit with room for the terminator, which the
    // zeroed struct already supplies.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const auto refusal = [](const fs::path& path) { return path.string() + " is not a regular file."; };
    // Opening a .csv or .sql FIFO succeeds because the kind comes from the name; the refusal comes
    // when preview, save, import or read first touches it.
    const auto opened = [&](const char* name) { return ws->open(dir / name, false).value().id; };
    const auto sqlite = ws->open(db("data.db"), false).value().id;
    const engine::CsvOptions options{"auto", true};

    struct Case {
        const char* what;
        std::function<common::Status()> run;
        fs::path named;
        std::string advice{};  // what follows the refusal
    };
    const Case cases[] = {
        {"open a database", [&] { return outcome(ws->open(dir / "pipe.sqlite", true)); }, dir / "pipe.sqlite"},
        {"open a socket", [&] { return outcome(ws->open(dir / "socket.db", false)); }, dir / "socket.db"},
        {"open a device", [&] { return outcome(ws->open("/dev/zero", false)); }, "/dev/zero"},
        {"CSV preview", [&] { return outcome(ws->preview(opened("pipe.csv"), options, 0)); }, dir / "pipe.csv"},
        {"CSV save",
         [&] {
             // The refused save must not leave copy.csv behind, which is checked after the loop.
             return ws->save_csv(opened("pipe.csv"), dir / "copy.csv", options,
                                 engine::fingerprint(dir / "pipe.csv").value(), {});
         },
         dir / "pipe.csv"},
        {"CSV import",
         [&] {
             return outcome(ws->import_csv(opened("pipe.csv"), ws->analysis().value().id, options, "t",
                                                  {engine::ImportColumn{0, "a", "TEXT"}},
                                                  engine::fingerprint(dir / "pipe.csv").value()));
         },
         dir / "pipe.csv"},
        {"SQL read", [&] { return outcome(ws->read_sql(opened("pipe.sql"))); }, dir / "pipe.sql"},
        {"export destination",
         [&] { return outcome(ws->export_(sqlite, "SELECT 1", dir / "pipe.json", "json")); },
         dir / "pipe.json"},
        {"SQL save destination", [&] { return outcome(ws->save_sql(dir / "pipe.sql", "SELECT 1")); },
         dir / "pipe.sql"},
        {"recent files at start-up",
         [&] {
             // A FIFO in place of another workspace's sources.json makes create_new itself fail,
             // with advice to move the file aside.
             fs::create_directories(dir / "other-app");
             EXPECT_EQ(::mkfifo((dir / "other-app" / "sources.json").c_str(), 0666), 0);
             return outcome(engine::Workspace::create_new(dir / "other-app"));
         },
         dir / "other-app" / "sources.json",
         " Move " + (dir / "other-app" / "sources.json").string() + " aside to start without it."},
    };
    for (const auto& c : cases) {
        const auto status = c.run();
        // Each refusal names the offending path and then the case's advice, which is empty for
        // every case but start-up.
        ASSERT_FALSE(status) << c.what;
        EXPECT_EQ(status.error(), refusal(c.named) + c.advice) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir / "copy.csv"));
    ::close(listener);
}

// A process ended during one of our file writes would leave the old destination and the
// temporary file behind, so quitting is refused while any of them runs.
TEST_F(WorkspaceTest, QuitIsRefusedWhileAFileWriteRuns) {
    write_file(dir / "big.csv", "a,b\n1,2\n3,4\n");
    const auto csv = ws->open(dir / "big.csv", false).value().id;
    const auto fingerprint = engine::fingerprint(dir / "big.csv").value();
    const auto analysis = ws->analysis().value().id;
    const engine::CsvOptions options{"auto", true};
    const std::string query = "SELECT 1;";

    struct Case {
        const char* what;
        std::function<common::Status()> run;
    };
    // Gives the import a fresh table name each time its case runs.
    int table = 0;
    const Case cases[] = {
        {"CSV save", [&] { return ws->save_csv(csv, dir / "copy.csv", options, fingerprint, {}); }},
        {"SQL save", [&] { return outcome(ws->save_sql(dir / "query.sql", query)); }},
        {"export", [&] { return outcome(ws->export_(analysis, "SELECT 1 AS x", dir / "out.csv", "csv")); }},
        {"import",
         [&] {
             return outcome(ws->import_csv(csv, analysis, options, "t" + std::to_string(++table),
                                           {engine::ImportColumn{0, "a", "TEXT"}}, fingerprint));
         }},
    };
    // Asked from inside each write, as a quit that comes while it runs: once it has begun, and
    // before it has taken any lock that would refuse the quit by itself.
    for (const auto& c : cases) {
        std::vector<std::string> answers;
        // The hook fires inside each write once it has begun, and can_quit must refuse there;
        // exactly one answer is expected, so it fires once per operation.
        ws->on_file_write([&] {
            const auto quit = ws->can_quit();
            answers.push_back(quit ? "approved" : quit.error());
        });
        const auto status = c.run();
        // Cleared because the hook captures this iteration's answers vector, which ends with the
        // loop body.
        ws->on_file_write({});
        EXPECT_TRUE(status) << c.what << ": " << status.error();
        EXPECT_EQ(answers,
                  std::vector<std::string>{"Cancel or finish the running database operation before quitting."})
            << c.what;
        // Once the write has returned, quitting is allowed again.
        EXPECT_TRUE(ws->can_quit()) << c.what;
    }
}

TEST_F(WorkspaceTest, CloseRefusesBusyOrOpenTransactions) {
    const auto id = ws->open(db("data.db"), false).value().id;
    auto source = ws->source(id).value();
    {
        // Holding the connection lock makes the source busy, so close, quit and the write switch
        // are each refused with their own message.
        auto held = source->sqlite->connection.try_lock();
        EXPECT_EQ(ws->close(id).error(), "Cancel the running operation before closing this database.");
        EXPECT_EQ(ws->can_quit().error(), "Cancel or finish the running database operation before quitting.");
        EXPECT_EQ(ws->writable(id, true).error(), "Wait for the current database operation to finish.");
    }
    // An open transaction is a separate reason for refusal, with its own wording.
    ASSERT_EQ(exec(id, "BEGIN"), SQLITE_OK);
    EXPECT_EQ(ws->close(id).error(), "Commit or roll back the open transaction before closing this database.");
    EXPECT_EQ(ws->can_quit().error(), "Commit or roll back open transactions before quitting.");
    EXPECT_EQ(ws->writable(id, true).error(),
              "Commit or roll back the open transaction before changing write access.");
    ASSERT_EQ(exec(id, "COMMIT"), SQLITE_OK);
    EXPECT_TRUE(ws->can_quit());

    // Granting first lets the check below show that close clears the grant on the object still
    // held.
    ASSERT_TRUE(ws->grant(id, true, true));
    ASSERT_TRUE(ws->close(id));
    EXPECT_EQ(ws->source(id).error(), "This source is not open. Open it again from Explorer.");
    EXPECT_EQ(ws->close(id).error(), "This source is not open. Open it again from Explorer.");
    // Whoever still holds the source keeps it alive; its grant was cleared.
    EXPECT_FALSE(source->info().value().mcp_schema);

    // CSV sources close as well.
    write_file(dir / "a.csv", "x\n");
    const auto csv = ws->open(dir / "a.csv", false).value().id;
    EXPECT_TRUE(ws->close(csv));
}

TEST_F(WorkspaceTest, WritableSwitchAlwaysReopens) {
    const auto id = ws->open(db("data.db"), false).value().id;
    // Every call reopens the connection and raises the revision, even when the flag is unchanged:
    // 1, 2, then 3.
    auto on = ws->writable(id, true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(on->writable);
    EXPECT_EQ(on->revision, 1u);
    EXPECT_EQ(exec(id, "INSERT INTO t VALUES (1)"), SQLITE_OK);
    auto again = ws->writable(id, true).value();
    EXPECT_EQ(again.revision, 2u);
    auto off = ws->writable(id, false).value();
    EXPECT_FALSE(off.writable);
    EXPECT_EQ(off.revision, 3u);
    EXPECT_EQ(exec(id, "INSERT INTO t VALUES (2)"), SQLITE_READONLY);

    write_file(dir / "s.sql", "");
    const auto sql = ws->open(dir / "s.sql", false).value().id;
    // Only SQLite sources have write access to switch; an unknown id gets the not-open message.
    EXPECT_EQ(ws->writable(sql, true).error(), "Choose a SQLite database.");
    EXPECT_EQ(ws->writable("nope", true).error(), "This source is not open. Open it again from Explorer.");
}

TEST_F(WorkspaceTest, WritableRefusedKeepsTheReadOnlyConnection) {
    const auto path = db("data.db");
    const auto id = ws->open(path, false).value().id;
    // With the file removed, the writable reopen fails with SQLite's own message, and the
    // read-only connection stays in place at revision 0.
    fs::remove(path);
    EXPECT_EQ(ws->writable(id, true).error(), "unable to open database file");
    auto info = ws->source(id).value()->info().value();
    EXPECT_FALSE(info.writable);
    EXPECT_EQ(info.revision, 0u);
}

TEST_F(WorkspaceTest, GrantKeepsRowsWithinSchema) {
    const auto a = ws->open(db("a.db"), false).value().id;
    const auto b = ws->open(db("b.db"), false).value().id;
    // Asking for rows without schema leaves both flags off.
    const auto off = ws->grant(a, false, true).value();
    EXPECT_FALSE(off.mcp_schema);
    EXPECT_FALSE(off.mcp_rows);
    const auto on = ws->grant(b, true, true).value();
    EXPECT_TRUE(on.mcp_schema && on.mcp_rows);
    // sources(true) lists only granted sources; sources(false) lists every open one.
    const auto exposed = ws->sources(true).value();
    ASSERT_EQ(exposed.size(), 1u);
    EXPECT_EQ(exposed[0].id, b);
    EXPECT_EQ(ws->sources(false).value().size(), 2u);

    write_file(dir / "c.csv", "x\n");
    const auto csv = ws->open(dir / "c.csv", false).value().id;
    // CSV sources cannot be granted.
    EXPECT_EQ(ws->grant(csv, true, true).error(), "Import CSV into SQLite before exposing it to an AI app.");
}

TEST_F(WorkspaceTest, CancelInterruptsTheCurrentConnection) {
    const auto id = ws->open(db("data.db"), false).value().id;
    ASSERT_TRUE(ws->writable(id, true));  // the interrupt must reach the new connection
    auto source = ws->source(id).value();
    // Set by the progress handler once the query runs, so the cancel cannot arrive before the
    // statement has started.
    std::atomic<bool> started{false};
    int rc = SQLITE_OK;
    std::thread run([&] {
        auto connection = source->sqlite->connection.try_lock();
        if (!connection) {  // the test goes on to fail, not to wait for a run that never starts
            rc = -1;
            started.store(true);
            return;
        }
        // Called every 1000 virtual machine instructions; returning 0 lets the query continue.
        sqlite3_progress_handler(
            (*connection)->get(), 1000, [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); return 0; },
            &started);
        // The recursive CTE has no end condition, so only an interrupt can finish it.
        rc = sqlite3_exec((*connection)->get(),
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n",
                          nullptr, nullptr, nullptr);
    });
    while (!started.load()) std::this_thread::yield();
    // Cancel interrupts the connection the worker is running on and also sets the source's cancel
    // flag.
    ASSERT_TRUE(ws->cancel(id));
    run.join();
    EXPECT_EQ(rc, SQLITE_INTERRUPT);
    EXPECT_TRUE(source->cancel.load());

    write_file(dir / "a.csv", "x\n");
    const auto csv = ws->open(dir / "a.csv", false).value().id;
    // For a CSV source, cancel still succeeds and sets the flag.
    ASSERT_TRUE(ws->cancel(csv));
    EXPECT_TRUE(ws->source(csv).value()->cancel.load());
}

TEST_F(WorkspaceTest, FailedLocksStayFailed) {
    const auto path = db("open.db");
    const auto id = ws->open(path, false).value().id;
    const auto other = db("other.db");
    // mark_failed sticks: the loop asks twice and each call fails again with kLockFailed.
    ws->catalog_lock().mark_failed();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ws->open(other, false).error(), kLockFailed);
        EXPECT_EQ(ws->recent().error(), kLockFailed);
        EXPECT_EQ(ws->reopen(id).error(), kLockFailed);
    }
    // An already open file answers before the list is needed.
    EXPECT_EQ(ws->open(path, false).value().id, id);

    // A failed grant lock also breaks sources(), which reads grants too.
    ws->source(id).value()->grant.mark_failed();
    EXPECT_EQ(ws->grant(id, true, true).error(), kLockFailed);
    EXPECT_EQ(ws->sources(false).error(), kLockFailed);

    // Once the sources lock has failed, even lookup and the quit check fail.
    ws->sources_lock().mark_failed();
    EXPECT_EQ(ws->source(id).error(), kLockFailed);
    EXPECT_EQ(ws->can_quit().error(), kLockFailed);
}

}  // namespace
