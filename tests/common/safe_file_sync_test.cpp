// The safe file write's promise to a power cut: the data reaches the disk before the new file
// takes the destination's name. The C library's sync and rename calls are intercepted in this
// test program (its own definitions come first at link time, and pass each call on to the C
// library's), and each one is noted with the file it acted on.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/safe_file.hpp"
#include "support/temp_dir.hpp"

namespace {

struct Step {
    enum Kind { sync, rename } kind;
    dev_t device;
    ino_t inode;
    off_t size;  // the file's size at the step
};

std::mutex steps_lock;
std::vector<Step> steps;

void note(Step::Kind kind, const struct stat& st) {
    std::lock_guard held(steps_lock);
    steps.push_back({kind, st.st_dev, st.st_ino, st.st_size});
}

void note_sync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) note(Step::sync, st);
}

template <class Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    note_sync(fd);
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    note_sync(fd);
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    struct stat st {};
    if (::lstat(from, &st) == 0) note(Step::rename, st);
    return real(from, to);
}

namespace {

using common::SafeFile;
using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(SafeFileSync, TheWholeFileIsSyncedBeforeItTakesTheDestinationsName) {
    TempDir dir;
    struct Case {
        const char* what;
        bool hidden;
        std::vector<std::string> pieces;
        bool synced_first;  // `sync` called before `commit`, as the remote export does
    };
    const std::string big(100'000, 'b');
    const Case cases[] = {
        {"buffered only", false, {"a,b\n", "1,2\n"}, false},
        {"past the buffer, with a buffered tail", true, {"head,", big, ",tail"}, false},
        {"synced, then committed", true, {big, "end"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path destination = dir / (std::string(c.what) + ".csv");
        testing_support::write_file(destination, "old");
        {
            std::lock_guard held(steps_lock);
            steps.clear();
        }
        auto file = c.hidden ? SafeFile::create_hidden(destination) : SafeFile::create_marked(destination, "tmp");
        ASSERT_TRUE(file) << file.error();
        std::string whole;
        for (const auto& piece : c.pieces) {
            ASSERT_TRUE(file->write(piece));
            whole += piece;
        }
        if (c.synced_first) {
            ASSERT_TRUE(file->sync());
        }
        ASSERT_TRUE(file->commit());
        ASSERT_EQ(read_file(destination), whole);

        struct stat now {};
        ASSERT_EQ(::stat(destination.c_str(), &now), 0);
        std::lock_guard held(steps_lock);
        const auto ours = [&](const Step& step) { return step.device == now.st_dev && step.inode == now.st_ino; };
        const auto renamed = std::find_if(steps.begin(), steps.end(),
                                          [&](const Step& step) { return step.kind == Step::rename && ours(step); });
        ASSERT_NE(renamed, steps.end()) << "the file never took the destination's name by a rename";
        const bool synced = std::any_of(steps.begin(), renamed, [&](const Step& step) {
            return step.kind == Step::sync && ours(step) && step.size == static_cast<off_t>(whole.size());
        });
        EXPECT_TRUE(synced) << "no sync of all " << whole.size() << " bytes came before the rename";
    }
}

}  // namespace
