#pragma once
// A workspace in a temporary folder with helpers to open CSV and SQL files as sources.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/workspace.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_fixture.hpp"

namespace testing_support {

class CsvWorkspaceTest : public WorkspaceFixture {
protected:
    // Writes `content` to `name` and opens it; the source's id.
    std::string open_file(const std::string& name, std::string_view content) {
        write_file(dir / name, content);
        auto info = ws->open(dir / name, false);
        EXPECT_TRUE(info) << info.error();
        return info ? info->id : std::string();
    }

    std::vector<std::string> names_in_dir() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename() != "app") names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

};

// A CSV file that changes while it is read: once this process holds the file open, a watcher
// moves its modification time on, so the read that opened it ends after a change. `content`
// should take the reader far longer to get through than the watcher's look at the open files.
class ChangesWhileRead {
public:
    ChangesWhileRead(std::filesystem::path path, std::string_view content) : path_(std::move(path)) {
        write_file(path_, content);
        touch(1'000'000'000);
        thread_ = std::thread([this] { run(); });
    }
    ~ChangesWhileRead() {
        stop_.store(true);
        thread_.join();
    }

private:
    void touch(long second) const {
        const timespec times[2] = {{0, UTIME_OMIT}, {second, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    }

    bool open_here() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            std::error_code link_error;
            if (std::filesystem::read_symlink(entry.path(), link_error) == path_) return true;
        }
        return false;
    }

    void run() {
        while (!stop_.load()) {
            if (open_here()) return touch(1'000'000'001);
        }
    }

    std::filesystem::path path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testing_support
