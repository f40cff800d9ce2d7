#pragma once
// A workspace in a temporary application directory with one writable SQLite database open,
// for the suites that run SQL through it.
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/workspace.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class SqliteSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto workspace = engine::Workspace::create_new(dir_ / "app");
        ASSERT_TRUE(workspace) << workspace.error();
        workspace_ = *workspace;
        auto info = workspace_->create(dir_ / "data.sqlite");
        ASSERT_TRUE(info) << info.error();
        id_ = info->id;
    }

    // Runs SQL on the source's main connection outside any policy.
    void setup_sql(std::string_view id, const std::string& sql) {
        auto source = workspace_->source(id);
        ASSERT_TRUE(source) << source.error();
        auto connection = (*source)->sqlite->connection.try_lock();
        ASSERT_TRUE(connection);
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec((*connection)->get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    }
    void setup_sql(const std::string& sql) { setup_sql(id_, sql); }

    // A database file built by `sql`, opened read-only; answers its id.
    std::string open_read_only(std::string_view name, const std::string& sql) {
        const auto path = dir_ / name;
        make_sqlite(path, sql.c_str());
        auto info = workspace_->open(path, false);
        EXPECT_TRUE(info) << info.error();
        return info ? info->id : std::string();
    }

    std::shared_ptr<engine::Source> source(std::string_view id) {
        auto found = workspace_->source(id);
        EXPECT_TRUE(found) << found.error();
        return found ? *found : nullptr;
    }

    TempDir dir_;
    std::shared_ptr<engine::Workspace> workspace_;
    std::string id_;
};

}  // namespace testing_support
