// kestrel: reads files, gzip files and tar archive members the way the library
// does, to try it out or to look into a library file inside an archive.

#include "CommandLine.hpp"
#include "Commands.hpp"
#include "IndexFolder.hpp"
#include "Output.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace kestrel::tool;

int usageError(const std::string& why)
{
    std::fprintf(stderr, "kestrel: %s\n%s", why.c_str(), usageText());
    return kExitUsage;
}

// Windows' C runtime opens standard input and output in text mode, which
// would write each line feed copied out as CR LF and end input at its first
// Ctrl-Z byte; the tool copies bytes unchanged there too. Messages on standard
// error keep the system's line ends.
void useBinaryStandardStreams()
{
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

int run(const std::vector<std::string>& arguments)
{
    useBinaryStandardStreams();
    CommandLine line;
    std::string why;
    if (!parseCommandLine(arguments, line, why)) {
        return usageError(why);
    }
    if (line.help) {
        std::fputs(usageText(), stdout);
        return kExitOk;
    }
    if (line.version) {
        std::printf("kestrel %s\n", KESTREL_VERSION);
        return kExitOk;
    }
    chooseIndexFolder(line.noIndexCache);
    prepareOutput();
    int status = kExitOk;
    if (line.command == "cat") {
        status = catCommand(line);
    } else if (line.command == "ls") {
        status = listCommand(line);
    } else {
        status = statCommand(line);
    }
    const std::string writeFailure = finishOutput();
    if (!writeFailure.empty()) {
        return reportFailure("standard output", writeFailure);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        std::fputs("kestrel: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrel: %s\n", e.what());
    }
    return kExitFailed;
}
