/*
 * Keeps the folder named on the command line in one function-local static that file and path put
 * before each name. configure therefore has to run before either of them is called.
 */
#include "BenchData.hpp"

#include <fl/i18n/string_conversion.hpp>

#include <cstring>

namespace {

constexpr char kDataOption[] = "--data=";

}  // namespace

std::string& BenchData::folder()
{
    static std::string dir;
    return dir;
}

bool BenchData::configure(int& argc, char** argv)
{
    const std::size_t optionLength = std::strlen(kDataOption);
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kDataOption, optionLength) == 0) {
            folder() = argv[i] + optionLength;
        } else {
            // Compacts in place: with {prog, --data=d, -x}, -x moves from slot 2 to slot 1 and
            // argc becomes 2.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return !folder().empty();
}

std::string BenchData::file(const char* name) { return folder() + "/" + name; }

kestrel::path BenchData::path(const char* name)
{
    return kestrel::path(fl::i18n::to_ustring(file(name).c_str()), true);
}
