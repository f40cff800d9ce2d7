#pragma once
// A fresh workspace whose application folder and files live in one temporary folder.
#include <memory>

#include <gtest/gtest.h>

#include "engine/workspace.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class WorkspaceFixture : public testing::Test {
protected:
    void SetUp() override {
        auto created = engine::Workspace::create_new(dir / "app");
        ASSERT_TRUE(created) << created.error();
        ws = *created;
    }

    TempDir dir;
    std::shared_ptr<engine::Workspace> ws;
};

}  // namespace testing_support
