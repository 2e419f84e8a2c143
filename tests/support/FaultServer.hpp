#pragma once

// A small web server on 127.0.0.1 that stalls or drops connections in the
// middle of a body (fault_http_server.py), started and stopped by its
// process id.

#include "ChildProcess.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace kestrel::testing {

class FaultServer {
public:
    FaultServer(const std::filesystem::path& file, const std::string& mode)
        : process_({"python3", std::string(KESTREL_SOURCE_DIR) + "/tests/support/fault_http_server.py",
                    file.string(), mode},
                   true)
    {
        port_ = process_.ReadLine(std::chrono::seconds(10));
    }
    bool Running() { return !port_.empty() && process_.Running(); }
    std::string Url() const { return "http://127.0.0.1:" + port_ + "/pack.bin"; }

private:
    ChildProcess process_;
    std::string port_;
};

}  // namespace kestrel::testing
