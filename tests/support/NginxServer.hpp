#pragma once

// nginx serving a test's folder on 127.0.0.1 at a free port, started in the
// foreground from a configuration written here, with its own prefix folder,
// and stopped by its process id. Its access log counts the requests and the
// body bytes each one moved.

#include "ChildProcess.hpp"
#include "TempDir.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::testing {

// One line of the access log.
struct AccessRecord {
    std::string uri;
    std::string range;
    int status = 0;
    std::uint64_t bytes = 0;
    std::uint64_t connection = 0;
};

// A port on 127.0.0.1 that was free a moment ago, or 0.
inline int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Whether something accepts connections on 127.0.0.1:port.
inline bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

class NginxServer {
public:
    // Serves root at /; locations is put into the server block as it is
    // (ROOT in it stands for root). With tls, it listens with TLS using the
    // named certificate and key instead.
    explicit NginxServer(const std::filesystem::path& root, const std::string& locations = "",
                         const std::filesystem::path& certificate = {}, const std::filesystem::path& key = {})
    {
        std::string extra = locations;
        for (std::size_t at = extra.find("ROOT"); at != std::string::npos; at = extra.find("ROOT", at)) {
            extra.replace(at, 4, root.string());
        }
        // A port found free can be taken before nginx binds it: try again.
        constexpr int kTries = 5;
        for (int i = 0; i < kTries && !Start(root, extra, certificate, key); ++i) {
        }
    }

    bool Running() const { return process_ != nullptr && process_->Running(); }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const
    {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::filesystem::path& Prefix() const { return prefix_.path(); }

    // The log once nginx has written the lines of the requests it answered:
    // it writes a line only after a response's last byte, which the client
    // may have read first, so the log is read when it stops growing.
    std::vector<AccessRecord> AccessLog() const
    {
        Settle();
        std::vector<AccessRecord> records;
        std::ifstream in(prefix_ / "access.log");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            AccessRecord record;
            fields >> record.uri >> record.range >> record.status >> record.bytes >> record.connection;
            records.push_back(record);
        }
        return records;
    }
    void ClearAccessLog() const
    {
        Settle();
        std::ofstream(prefix_ / "access.log", std::ios::trunc);
    }

private:
    // Waits until the log has not grown for kQuiet, at most kLongest.
    void Settle() const
    {
        constexpr auto kQuiet = std::chrono::milliseconds(100);
        constexpr auto kStep = std::chrono::milliseconds(20);
        constexpr int kLongest = 100;
        std::error_code error;
        std::uintmax_t size = std::filesystem::file_size(prefix_ / "access.log", error);
        auto still = std::chrono::milliseconds(0);
        for (int i = 0; i < kLongest && still < kQuiet; ++i) {
            std::this_thread::sleep_for(kStep);
            const std::uintmax_t now = std::filesystem::file_size(prefix_ / "access.log", error);
            still = now == size ? still + kStep : std::chrono::milliseconds(0);
            size = now;
        }
    }

    bool Start(const std::filesystem::path& root, const std::string& locations,
               const std::filesystem::path& certificate, const std::filesystem::path& key)
    {
        port_ = FreeLoopbackPort();
        tls_ = !certificate.empty();
        const std::string prefix = prefix_.path().string();
        std::filesystem::create_directories(prefix_ / "tmp");
        std::ofstream conf(prefix_ / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\n"
             << "error_log " << prefix << "/error.log warn;\n"
             << "pid " << prefix << "/nginx.pid;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n"
             << "  log_format counted '$uri \"$http_range\" $status $body_bytes_sent $connection';\n"
             << "  access_log " << prefix << "/access.log counted;\n"
             << "  client_body_temp_path " << prefix << "/tmp/body;\n"
             << "  proxy_temp_path " << prefix << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << prefix << "/tmp/fastcgi;\n"
             << "  uwsgi_temp_path " << prefix << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << prefix << "/tmp/scgi;\n"
             << "  default_type application/octet-stream;\n"
             << "  keepalive_requests 100000;\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << port_ << (tls_ ? " ssl" : "") << ";\n";
        if (tls_) {
            conf << "    ssl_certificate " << certificate.string() << ";\n"
                 << "    ssl_certificate_key " << key.string() << ";\n";
        }
        conf << "    root " << root.string() << ";\n" << locations << "\n  }\n}\n";
        conf.close();
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "nginx", "-p", prefix, "-c", prefix + "/nginx.conf", "-e", prefix + "/error.log"});
        for (int i = 0; i < 250; ++i) {
            if (!process_->Running()) {
                return false;
            }
            if (Accepts(port_)) {
                ClearAccessLog();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        process_->Stop();
        return false;
    }

    TempDir prefix_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    bool tls_ = false;
};

}  // namespace kestrel::testing
