// A whole process that builds the index of one archive and exits: run.py times
// it from start to exit beside tar -tf and bsdtar -tf, all three with their
// standard output on a pipe. Exit status 0 when the archive opened, 1 when it
// did not, 2 for a usage error.

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <cstdio>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int32_t kOpened = 0;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
        return kUsageError;
    }
    MCTT_TarFile archive;
    return archive.Open(kestrel::path(fl::i18n::to_ustring(argv[1]), true)) == kOpened ? kOk : kFailed;
}
