#pragma once
// A MariaDB of the test's own, started by the fixture's script into a folder of its own, for
// global settings (sql_mode, init_connect) that would change what parallel tests see on the
// shared server. Stopped by pid, and its folder removed, when it goes.
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/servers.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class OwnMariadb {
public:
    OwnMariadb() {
        script("start", env_.string() + " mariadb");
        servers_.emplace(env_.string());
    }
    OwnMariadb(const OwnMariadb&) = delete;
    OwnMariadb& operator=(const OwnMariadb&) = delete;
    ~OwnMariadb() { std::system(command("stop", env_.string()).c_str()); }

    const Servers& servers() const { return *servers_; }

private:
    std::string command(const std::string& name, const std::string& args) const {
        return std::string(QVSQL_SOURCE_DIR "/tests/servers/") + name + " " + args + " >'" + (dir_ / "log").string() +
               "' 2>&1 </dev/null";
    }
    void script(const std::string& name, const std::string& args) const {
        if (std::system(command(name, args).c_str()) != 0)
            throw std::runtime_error("servers/" + name + " failed: " + read_file(dir_ / "log"));
    }

    TempDir dir_;
    std::filesystem::path env_ = dir_ / "servers.env";
    std::optional<Servers> servers_;
};

}  // namespace testing_support
