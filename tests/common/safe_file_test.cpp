/*
 * Tests SafeFile, which saves through a temporary file. It names the temporary in one of two ways:
 * create_marked puts the given mark in place of the destination's extension, and create_hidden
 * makes a private file named .tmp plus six letters or digits in the same folder. A save calls
 * create, then write any number of times, then sync if wanted, then commit, which moves the
 * temporary onto the destination. A SafeFile dropped without commit leaves the destination as it
 * was and removes its temporary. The tests also cover leftovers of killed writers, writers racing
 * for one name, other kinds of file at the temporary name, and failures at creation or rename.
 */
#include "common/safe_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/os_error.hpp"
#include "support/temp_dir.hpp"

using common::SafeFile;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Keeps only the permission bits, so results compare directly with values like 0600. A failed stat
// fails the test and returns 0, because st starts zeroed.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// Sorted, so the expected listings can be written in name order whatever order the directory
// returns.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(SafeFile, MarkedTemporaryReplacesTheExtensionAndTakesTheDestinationsPlace) {
    TempDir dir;
    write_file(dir / "report.csv", "old");
    // The umask can only be read by setting it, so it is set and then put back at once. The marked
    // temporary must get the usual 0666 minus the original mask, for example 0644 under a mask of
    // 0022.
    mode_t mask = ::umask(0022);
    ::umask(mask);
    auto file = SafeFile::create_marked(dir / "report.csv", "qvn-sql-tmp");
    ASSERT_TRUE(file) << file.error();
    // report.csv with the mark qvn-sql-tmp gives report.qvn-sql-tmp: the mark replaces the
    // extension instead of being added to it.
    EXPECT_EQ(file->temp_path(), dir / "report.qvn-sql-tmp");
    EXPECT_EQ(mode_of(file->temp_path()), 0666 & ~mask);
    std::string big(20000, 'x');
    ASSERT_TRUE(file->write("head,"));
    ASSERT_TRUE(file->write(big));
    ASSERT_TRUE(file->write(",tail"));
    // Even after every write, including one past any small buffer, the destination keeps its old
    // content until commit.
    EXPECT_EQ(read_file(dir / "report.csv"), "old");
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read_file(dir / "report.csv"), "head," + big + ",tail");
    // After commit only the destination is left, because the temporary took its name.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"report.csv"}));
}

TEST(SafeFile, HiddenTemporaryIsPrivateNamedDotTmpAndOneFileForEachDestination) {
    TempDir dir;
    auto file = SafeFile::create_hidden(dir / "connections.json");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->temp_path().parent_path(), dir.path());
    // Six letters or digits after .tmp. The permission check below shows the file is private to
    // its owner whatever the umask is.
    EXPECT_TRUE(std::regex_match(file->temp_path().filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
    EXPECT_EQ(mode_of(file->temp_path()), 0600);
    // Another destination in the same folder has a temporary file of its own; the same one is
    // refused while its writer lives.
    auto other = SafeFile::create_hidden(dir / "connections.jsom");
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(other->temp_path(), file->temp_path());
    // The hidden temporary is tied to its destination even though its name is random, so a second
    // save to connections.json is refused while file is alive.
    auto same = SafeFile::create_hidden(dir / "connections.json");
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error(), "Another save to this file is running.");
    ASSERT_TRUE(file->write("{}"));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read_file(dir / "connections.json"), "{}");
    // A save with nothing written still commits and creates an empty destination.
    ASSERT_TRUE(other->commit());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"connections.jsom", "connections.json"}));
}

TEST(SafeFile, LeftoverOfAKilledWriterIsRemovedAndTheSaveGoesOn) {
    using Create = common::Result<SafeFile> (*)(const fs::path&);
    // Both creators have one signature, so the same kill scenario runs for marked and hidden
    // temporaries.
    const Create creators[] = {
        [](const fs::path& dest) { return SafeFile::create_marked(dest, "qvn-sql-tmp"); },
        [](const fs::path& dest) { return SafeFile::create_hidden(dest); },
    };
    for (Create create : creators) {
        TempDir dir;
        write_file(dir / "report.csv", "original");
        // The child creates, fills and syncs the temporary, then kills itself so that neither
        // commit nor any destructor runs. _exit(1) is reached only if a step failed, and the
        // signal check then reports it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto file = create(dir / "report.csv");
            if (file && file->write(std::string(100000, 'h')) && file->sync()) ::raise(SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Two entries: the destination and the dead writer's temporary.
        ASSERT_EQ(names_in(dir.path()).size(), 2u) << "the killed writer's file stays behind";

        // A new save finds the leftover, removes it and goes on. Afterwards only the destination
        // is in the folder.
        auto file = create(dir / "report.csv");
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write("fresh"));
        ASSERT_TRUE(file->commit());
        EXPECT_EQ(read_file(dir / "report.csv"), "fresh");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"report.csv"}));
    }
}

TEST(SafeFile, TemporaryOfALiveWriterIsRefusedUntilItsRename) {
    TempDir dir;
    auto first = SafeFile::create_marked(dir / "report.csv", "qvn-sql-tmp");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->write("first"));
    for (const char* dest : {"report.csv", "report.tsv"}) {  // both share the temporary name
        auto second = SafeFile::create_marked(dir / dest, "qvn-sql-tmp");
        ASSERT_FALSE(second) << dest;
        EXPECT_EQ(second.error(), "Another save to this file is running.");
    }
    ASSERT_TRUE(first->commit());
    EXPECT_EQ(read_file(dir / "report.csv"), "first");
    // Once the first save has committed, the temporary name is free again and a new save is
    // accepted.
    auto next = SafeFile::create_marked(dir / "report.csv", "qvn-sql-tmp");
    ASSERT_TRUE(next) << next.error();
}

// Writers racing for one temporary name, among leftovers that appear at any moment: each
// writer either finishes its save or is told another one runs, and no save ever loses its
// temporary file to another writer's clean-up.
TEST(SafeFile, RacingWritersAndLeftoversNeverTakeEachOthersFile) {
    TempDir dir;
    const fs::path dest = dir / "report.csv";
    const fs::path temp = dir / "report.qvn-sql-tmp";
    std::atomic<int> saved{0}, refused{0};
    std::vector<std::string> failures;
    std::mutex failures_lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (t == 0) {  // a writer that dies at once, leaving its file behind
                    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    if (fd >= 0) ::close(fd);
                    continue;
                }
                auto file = SafeFile::create_marked(dest, "qvn-sql-tmp");
                common::Status outcome;
                // Being refused is the only failure allowed. Any other error, whether at creation,
                // write or commit, is collected, and the list must stay empty.
                if (!file && file.error() == "Another save to this file is running.") {
                    ++refused;
                    continue;
                }
                if (!file) outcome = common::fail(file.error());
                if (outcome) outcome = file->write(std::to_string(t));
                if (outcome) outcome = file->commit();
                if (outcome) {
                    ++saved;
                } else {
                    std::lock_guard lock(failures_lock);
                    failures.push_back(outcome.error());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_GT(saved.load(), 0);
    // Five writer threads make 300 attempts each, and every attempt counts once, as saved or as
    // refused.
    EXPECT_EQ(saved.load() + refused.load(), 5 * 300);
    // Each writer writes its own thread number, 1 to 5, so the destination holds one byte
    // whichever save finished last.
    EXPECT_EQ(read_file(dest).size(), 1u);
}

TEST(SafeFile, AnythingButAPlainFileAtTheTemporaryNameIsLeftAlone) {
    TempDir dir;
    write_file(dir / "report.csv", "original");
    // A link planted at the temporary name is neither followed, truncated nor removed.
    write_file(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "other.qvn-sql-tmp");
    fs::create_symlink(dir / "nowhere", dir / "dangling.qvn-sql-tmp");
    fs::create_directory(dir / "folder.qvn-sql-tmp");
    ASSERT_EQ(::mkfifo((dir / "pipe.qvn-sql-tmp").c_str(), 0600), 0);
    // The temporary name of each destination is already taken by a symlink, a dangling symlink, a
    // directory or a FIFO. Creation fails with the EEXIST text instead of opening or removing that
    // entry.
    for (const char* dest : {"other.csv", "dangling.csv", "folder.csv", "pipe.csv"}) {
        auto file = SafeFile::create_marked(dir / dest, "qvn-sql-tmp");
        ASSERT_FALSE(file) << dest;
        EXPECT_EQ(file.error(), common::os_error_text(EEXIST)) << dest;
    }
    EXPECT_EQ(read_file(dir / "target"), "keep");
    // nowhere still not existing shows that the dangling link was not followed to create its
    // target.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // Every planted entry is still there, and no temporary was added next to them.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dangling.qvn-sql-tmp", "folder.qvn-sql-tmp",
                                                              "other.qvn-sql-tmp", "pipe.qvn-sql-tmp", "report.csv",
                                                              "target"}));
}

TEST(SafeFile, MissingFolderFailsAtCreation) {
    TempDir dir;
    for (bool hidden : {false, true}) {
        auto file = hidden ? SafeFile::create_hidden(dir / "no" / "x.json")
                           : SafeFile::create_marked(dir / "no" / "x.csv", "qvn-sql-tmp");
        ASSERT_FALSE(file);
        // A missing folder is reported at creation, with the ENOENT text, for both kinds of
        // temporary, before any write happens.
        EXPECT_EQ(file.error(), common::os_error_text(ENOENT));
    }
}

TEST(SafeFile, FailedOrAbandonedWriteLeavesDestinationAndNoTemporary) {
    TempDir dir;
    // A directory in the way of the destination makes the rename fail.
    fs::create_directory(dir / "taken.csv");
    write_file(dir / "taken.csv" / "inside", "x");
    {
        // Creating and writing the temporary succeed; only the rename onto a non-empty directory
        // fails, with the EISDIR text, and the directory's content stays as it was.
        auto file = SafeFile::create_marked(dir / "taken.csv", "qvn-sql-tmp");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("a,b\n"));
        auto committed = file->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), common::os_error_text(EISDIR));
    }
    EXPECT_EQ(read_file(dir / "taken.csv" / "inside"), "x");

    write_file(dir / "kept.csv", "original\n");
    {
        // This SafeFile is synced but leaves scope without commit, so it must remove its own
        // temporary. The final listing shows that neither the failed save nor the dropped one left
        // a file behind.
        auto file = SafeFile::create_hidden(dir / "kept.csv");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(std::string(100000, 'z')));
        ASSERT_TRUE(file->sync());
    }  // dropped without commit
    EXPECT_EQ(read_file(dir / "kept.csv"), "original\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept.csv", "taken.csv"}));
}
