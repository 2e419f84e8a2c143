// Peak resident size of a process that indexes one archive, for the memory per
// member of the index. run.py starts it twice: once with --baseline, which does
// everything but Open, and once without; the difference of the two peaks is
// what the index costs.
//
// The work runs in a child forked first thing, and the peak is the child's,
// read with getrusage(RUSAGE_CHILDREN): a process's own ru_maxrss keeps the
// peak of whatever ran before exec (here the Python interpreter that started
// us), while a forked child starts from this small process.
//
// Prints one JSON object on standard output: {"peak_rss_bytes": N, "indexed": B}.
// Exit status 0, 1 when the archive cannot be opened or the child fails, 2 for
// a usage error.

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int32_t kOpened = 0;
// getrusage reports ru_maxrss in KiB on Linux.
constexpr long kBytesPerKiB = 1024;

struct Request {
    bool baseline = false;
    const char* archive = nullptr;
};

// The child's whole work: build the index (or not) and keep it until exit.
int indexArchive(const Request& request)
{
    const kestrel::path archivePath(fl::i18n::to_ustring(request.archive), true);
    auto archive = std::make_unique<MCTT_TarFile>();
    if (!request.baseline && archive->Open(archivePath) != kOpened) {
        const char* reason = archive->GetLastError();
        std::fprintf(stderr, "MCTT_TarFile::Open failed on %s: %s\n", request.archive,
                     reason != nullptr ? reason : "no error text");
        return kFailed;
    }
    return kOk;
}

// The child's peak resident size in bytes, or -1 when it failed.
long childPeak(const Request& request)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return -1;
    }
    if (child == 0) {
        std::fflush(nullptr);
        _exit(indexArchive(request));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != kOk) {
        return -1;
    }
    struct rusage usage {};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0) {
        std::perror("getrusage");
        return -1;
    }
    return usage.ru_maxrss * kBytesPerKiB;
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--baseline] ARCHIVE\n", program);
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv)
{
    Request request;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--baseline") == 0) {
            request.baseline = true;
        } else if (request.archive == nullptr) {
            request.archive = argv[i];
        } else {
            return usage(argv[0]);
        }
    }
    if (request.archive == nullptr) {
        return usage(argv[0]);
    }
    const long peak = childPeak(request);
    if (peak < 0) {
        return kFailed;
    }
    std::printf("{\"peak_rss_bytes\": %ld, \"indexed\": %s}\n", peak, request.baseline ? "false" : "true");
    return kOk;
}
