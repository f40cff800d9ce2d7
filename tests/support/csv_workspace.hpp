#pragma once
// A workspace in a temporary folder with helpers to open CSV and SQL files as sources.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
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

// Keeps moving a file's modification time forward on another thread until destroyed, so an
// operation that reads the file meanwhile sees its fingerprint change. The constructor returns
// once the first change is made.
class KeepsTouching {
public:
    explicit KeepsTouching(std::filesystem::path path) : path_(std::move(path)), thread_([this] { run(); }) {
        while (!started_.load()) std::this_thread::yield();
    }
    ~KeepsTouching() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        for (long second = 1'000'000'000; !stop_.load(); ++second) {
            timespec times[2] = {{0, UTIME_OMIT}, {second, 0}};
            ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
            started_.store(true);
        }
    }

    std::filesystem::path path_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testing_support
