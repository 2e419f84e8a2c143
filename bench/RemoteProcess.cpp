// The kestrel side of bench/remote.py: one archive on a web server, opened,
// then read as asked. The process prints "indexed" once the archive is open
// and waits for a line on its standard input before it reads, so that the
// harness can tell the requests of the open from those of the reads in the
// server's log.
//
//   kestrel_remote_bench list URL                 lists the top folder
//   kestrel_remote_bench read URL NAMES THREADS   reads every member named in
//       the file NAMES (one a line) whole, the names dealt round the threads,
//       each thread reading its own with lfopen, lfread and lfclose; prints
//       "read MS BYTES": the time of the reads alone and the bytes they gave
//
// Exit status 0 on success, 1 when the archive or a member cannot be read,
// 2 for a usage error.

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr std::int32_t kOpened = 0;
constexpr std::size_t kReadSize = 64 * 1024;

kestrel::ustring Text(const std::string& utf8) { return fl::i18n::to_ustring(utf8.c_str()); }

bool ReadMember(MCTT_TarFile& archive, const std::string& name, std::vector<char>& buffer, std::uint64_t* bytes)
{
    const std::int32_t id = archive.lfopen(Text(name), "rb");
    if (id == 0) {
        return false;
    }
    const std::int32_t length = archive.lgetlength(id);
    std::uint64_t got = 0;
    for (std::uint64_t n; (n = archive.lfread(buffer.data(), 1, buffer.size(), id)) > 0;) {
        got += n;
    }
    archive.lfclose(id);
    *bytes += got;
    return got == static_cast<std::uint64_t>(length);
}

int ReadAll(MCTT_TarFile& archive, const char* namesFile, int threads)
{
    std::vector<std::string> names;
    std::ifstream in(namesFile);
    for (std::string line; std::getline(in, line);) {
        names.push_back(line);
    }
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<char> buffer(kReadSize);
            std::uint64_t mine = 0;
            for (std::size_t i = static_cast<std::size_t>(t); i < names.size(); i += static_cast<std::size_t>(threads)) {
                if (!ReadMember(archive, names[i], buffer, &mine)) {
                    failed = true;
                }
            }
            bytes += mine;
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("read %.3f %llu\n", ms, static_cast<unsigned long long>(bytes.load()));
    if (failed) {
        std::fprintf(stderr, "a member could not be read: %s\n", archive.GetLastError() ? archive.GetLastError() : "");
    }
    return failed ? kFailed : kOk;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "list" && argc == 3) || (mode == "read" && argc == 5))) {
        std::fprintf(stderr, "usage: %s list URL | read URL NAMES THREADS\n", argv[0]);
        return kUsageError;
    }
    MCTT_TarFile archive;
    if (archive.Open(kestrel::path(Text(argv[2]), true)) != kOpened) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[2], archive.GetLastError() ? archive.GetLastError() : "");
        return kFailed;
    }
    std::printf("indexed\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    if (mode == "list") {
        std::set<kestrel::ustring> names;
        const std::int32_t count = archive.ListTarDir(kestrel::ustring(), names);
        std::printf("listed %d\n", count);
        return count >= 0 ? kOk : kFailed;
    }
    return ReadAll(archive, argv[3], std::atoi(argv[4]));
}
