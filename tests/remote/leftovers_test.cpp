// What remote sessions of a run that ended without its shutdown left in the temporary folder
// goes at the next start; what a live process holds, and anything that is not ours, stays.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "remote/leftovers.hpp"
#include "remote/temp_folder.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Leftovers, OnlyEntriesOfOursThatNoLiveProcessHoldsGo) {
    TempDir temp, outside;
    // Left by a run that was killed: a tunnel folder with its socket's name, a roots file.
    fs::create_directory(temp / "qvsql-ssh-Ab12Cd");
    write_file(temp / "qvsql-ssh-Ab12Cd" / "mysql.sock", "");
    write_file(temp / "qvsql-roots-Xy34Zw", "-----BEGIN CERTIFICATE-----\n");
    // In use by a live process (this one).
    auto held = remote::HeldFolder::create("qvsql-ssh-", temp.path());
    ASSERT_TRUE(held) << held.error();
    write_file(held->path() / "mysql.sock", "");
    // Not ours: other names, a link (its target must stay whole), a FIFO.
    fs::create_directory(temp / "qvsql-test-keep");
    write_file(outside / "precious", "data");
    fs::create_directory_symlink(outside.path(), temp / "qvsql-ssh-link");
    ASSERT_EQ(::mkfifo((temp / "qvsql-roots-fifo").c_str(), 0600), 0);
    std::vector<std::string> kept{held->path().filename(), "qvsql-roots-fifo", "qvsql-ssh-link", "qvsql-test-keep"};
    if (testing_support::can_act_as_other_user()) {
        fs::create_directory(temp / "qvsql-ssh-Other1");
        ASSERT_EQ(::lchown((temp / "qvsql-ssh-Other1").c_str(), 65534, 65534), 0);
        kept.push_back("qvsql-ssh-Other1");
    }
    std::sort(kept.begin(), kept.end());

    remote::remove_leftovers(temp.path());
    EXPECT_EQ(names(temp.path()), kept);
    EXPECT_TRUE(fs::exists(held->path() / "mysql.sock"));
    EXPECT_EQ(testing_support::read_file(outside / "precious"), "data");

    // Once its holder lets go the folder is gone; nothing it held is left for a later start.
    const fs::path path = held->path();
    held->remove();
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
