// Opening one archive again and again, from a fresh scan and from its saved
// index, in one process: run.py reports the ratio of the medians. Rounds
// alternate which side goes first. The heap the saved side keeps after its
// Open (glibc's count of bytes in use) is reported beside the times.
//
// usage: kestrel_reopen ARCHIVE INDEX_FOLDER ROUNDS
// Prints one JSON object: {"fresh_ms": [...], "saved_ms": [...], "saved_heap_bytes": N}.
// Exit status 0, 1 when the archive cannot be opened, 2 for a usage error.

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int32_t kOpened = 0;

// The milliseconds one Open takes with the folder given (empty: none).
double timedOpen(const kestrel::path& archive, const kestrel::path& folder, bool& opened)
{
    MCTT_TarFile::SetIndexFolder(folder);
    MCTT_TarFile tar;
    const auto start = std::chrono::steady_clock::now();
    opened = tar.Open(archive) == kOpened;
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void printList(const char* name, const std::vector<double>& values)
{
    std::printf("\"%s\": [", name);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::printf("%s%.4f", i == 0 ? "" : ", ", values[i]);
    }
    std::printf("]");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE INDEX_FOLDER ROUNDS\n", argv[0]);
        return kUsageError;
    }
    const kestrel::path archive(fl::i18n::to_ustring(argv[1]), true);
    const kestrel::path folder(fl::i18n::to_ustring(argv[2]), true);
    const int rounds = std::atoi(argv[3]);
    bool opened = false;
    timedOpen(archive, folder, opened);  // saves the index
    if (!opened) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return kFailed;
    }
    std::vector<double> fresh;
    std::vector<double> saved;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool freshNow = (side == 0) == (round % 2 == 0);
            const double ms = timedOpen(archive, freshNow ? kestrel::path() : folder, opened);
            (freshNow ? fresh : saved).push_back(ms);
        }
    }
    MCTT_TarFile::SetIndexFolder(folder);
    const std::size_t before = mallinfo2().uordblks;
    auto tar = std::make_unique<MCTT_TarFile>();
    tar->Open(archive);
    const std::size_t after = mallinfo2().uordblks;
    std::printf("{");
    printList("fresh_ms", fresh);
    std::printf(", ");
    printList("saved_ms", saved);
    std::printf(", \"saved_heap_bytes\": %zu}\n", after > before ? after - before : 0);
    return kOk;
}
