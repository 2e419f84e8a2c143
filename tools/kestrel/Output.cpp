#include "Output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel::tool {

namespace {

constexpr std::size_t kOutputBufferSize = 256 * 1024;

// What the system said when the first write failed; later calls may change errno.
int firstWriteErrno = 0;

void noteWriteFailure()
{
    if (firstWriteErrno == 0) {
        firstWriteErrno = errno != 0 ? errno : EIO;
    }
}

}  // namespace

void prepareOutput() { std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferSize); }

void writeOut(const char* data, std::size_t size)
{
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) != size) {
        noteWriteFailure();
    }
}

void writeOut(const std::string& text) { writeOut(text.data(), text.size()); }

bool outputFailed() { return std::ferror(stdout) != 0; }

std::string finishOutput()
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        noteWriteFailure();
    }
    return firstWriteErrno != 0 ? std::strerror(firstWriteErrno) : std::string();
}

// What went to standard output comes first, so that the two streams
// interleave in the order things happened.
void reportNote(const std::string& subject, const std::string& note)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kestrel: %s: %s\n", subject.c_str(), note.c_str());
}

int reportFailure(const std::string& subject, const std::string& reason)
{
    reportNote(subject, reason);
    return kExitFailed;
}

}  // namespace kestrel::tool
