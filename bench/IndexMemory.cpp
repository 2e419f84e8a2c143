// Peak resident size of processes that index one archive each, for the memory
// per member of the index at several sizes. Each archive is opened in a child
// forked from this small process; run.py gives an archive of no members
// first, whose child runs the same code and holds the same buffers and
// libraries, so that the difference of another child's peak and that one's
// is what its members cost.
//
// Each peak is that child's own, read with wait4: a process's own ru_maxrss
// keeps the peak of whatever ran before exec (here the Python interpreter
// that started us), and RUSAGE_CHILDREN gives the largest child's alone.
//
// Prints one JSON object on standard output:
//   {"archives": [{"archive": PATH, "peak_rss_bytes": N}, ...]}
// Exit status 0, 1 when an archive cannot be opened or a child fails, 2 for
// a usage error.

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int32_t kOpened = 0;
// getrusage reports ru_maxrss in KiB on Linux.
constexpr long kBytesPerKiB = 1024;

// A name no archive of the bench holds.
constexpr char16_t kAbsentName[] = u"no such member";

// A child's whole work: build the index of archive, look a name up (the
// hash is built by the first lookup, and an index is there to be looked in)
// and keep it until exit.
int indexArchive(const char* archive)
{
    auto tarFile = std::make_unique<MCTT_TarFile>();
    const kestrel::path archivePath(fl::i18n::to_ustring(archive), true);
    if (tarFile->Open(archivePath) != kOpened) {
        const char* reason = tarFile->GetLastError();
        std::fprintf(stderr, "MCTT_TarFile::Open failed on %s: %s\n", archive,
                     reason != nullptr ? reason : "no error text");
        return kFailed;
    }
    if (tarFile->GetEntryKind(kAbsentName) != MCTT_EntryKind::Absent) {
        std::fprintf(stderr, "%s holds a member the bench does not make\n", archive);
        return kFailed;
    }
    return kOk;
}

// The peak resident size in bytes of a child that indexes archive, or -1
// when it failed.
long childPeak(const char* archive)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return -1;
    }
    if (child == 0) {
        _exit(indexArchive(archive));
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != kOk) {
        return -1;
    }
    return usage.ru_maxrss * kBytesPerKiB;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE...\n", argv[0]);
        return kUsageError;
    }
    std::vector<long> peaks;
    for (int i = 1; i < argc; ++i) {
        const long peak = childPeak(argv[i]);
        if (peak < 0) {
            return kFailed;
        }
        peaks.push_back(peak);
    }
    std::printf("{\"archives\": [");
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        // Archive paths of the bench are plain names in a temporary or given folder.
        std::printf("%s{\"archive\": \"%s\", \"peak_rss_bytes\": %ld}", i == 0 ? "" : ", ", argv[i + 1], peaks[i]);
    }
    std::printf("]}\n");
    return kOk;
}
