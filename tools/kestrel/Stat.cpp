#include "Commands.hpp"
#include "Output.hpp"
#include "Source.hpp"
#include "Text.hpp"

#include <kestrel/locate/Address.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrel::tool {

namespace {

constexpr std::int32_t kNoLength = -1;
constexpr char kTooLarge[] = "file of 2 GiB or more";

const char* kindOf(Source& source)
{
    if (source.isMember()) {
        return "archive member";
    }
    return source.isCompressed() ? "gzip file" : "plain file";
}

}  // namespace

int statCommand(const CommandLine& line)
{
    const std::string& argument = line.paths.front();
    Source source(argument, std::string());
    if (!source.isOpen()) {
        return reportFailure(argument, source.whyNot());
    }
    const char* kind = kindOf(source);
    const std::int32_t length = source.stream().io_flength();
    if (length == kNoLength) {
        const std::string failure = source.readFailure();
        return reportFailure(argument, failure.empty() ? kTooLarge : failure);
    }
    std::printf("path: %s\nkind: %s\nlength: %d\n", argument.c_str(), kind, static_cast<int>(length));
    if (source.isMember()) {
        kestrel::path archivePath;
        kestrel::ustring inside;
        kestrel::locate::SplitMemberAddress(source.path(), archivePath, inside);
        std::printf("archive: %s\nmember: %s\n", utf8(archivePath).c_str(), utf8(inside).c_str());
    }
    return kExitOk;
}

}  // namespace kestrel::tool
