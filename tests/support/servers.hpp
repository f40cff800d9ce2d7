#pragma once
// The servers the fixture started (tests/servers/start): read from the servers.env it wrote,
// named by QVSQL_SERVERS_ENV, or from another run of the script. A missing file fails the test,
// never skips it.
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace testing_support {

class Servers {
public:
    static const Servers& get() {
        static const Servers servers(fixture_file());
        return servers;
    }
    explicit Servers(const std::string& file) {
        std::ifstream in(file);
        if (!in) throw std::runtime_error("cannot read " + file);
        for (std::string line; std::getline(in, line);)
            if (auto eq = line.find('='); eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const std::string& operator[](const std::string& key) const {
        auto it = values_.find(key);
        if (it == values_.end()) throw std::runtime_error("servers.env has no " + key);
        return it->second;
    }
    std::uint16_t port(const std::string& key) const { return static_cast<std::uint16_t>(std::stoi((*this)[key])); }

private:
    static std::string fixture_file() {
        const char* file = std::getenv("QVSQL_SERVERS_ENV");
        if (!file) throw std::runtime_error("QVSQL_SERVERS_ENV is not set: run through ctest");
        return file;
    }
    std::map<std::string, std::string> values_;
};

}  // namespace testing_support
