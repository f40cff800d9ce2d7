#pragma once
// A workspace in a temporary folder with helpers to open CSV and SQL files as sources.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace testing_support {

class CsvWorkspaceTest : public testing::Test {
protected:
    void SetUp() override {
        auto created = engine::Workspace::create_new(dir / "app");
        ASSERT_TRUE(created) << created.error();
        ws = *created;
    }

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

    TempDir dir;
    std::shared_ptr<engine::Workspace> ws;
};

// A FIFO standing in for a CSV file that changes while it is read: the reader gets `content`,
// and the FIFO's modification time moves on after the data and before the end of it, so every
// read that reaches the end has overlapped a change. Nothing depends on timing: the writer
// waits for a reader to open the FIFO, and gives up when destroyed before one came.
class ChangesWhileRead {
public:
    ChangesWhileRead(std::filesystem::path path, std::string content)
        : path_(std::move(path)), content_(std::move(content)) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0666), 0);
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

    void run() {
        // A reader that went away early makes the write fail instead of ending the process.
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        int fd;
        // Opening for writing without blocking succeeds only once a reader has the FIFO open.
        while ((fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (errno != ENXIO || stop_.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(::write(fd, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
        touch(1'000'000'001);
        ::close(fd);
    }

    std::filesystem::path path_;
    std::string content_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testing_support
