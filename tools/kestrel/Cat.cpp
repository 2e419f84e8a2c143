#include "Commands.hpp"
#include "Output.hpp"
#include "Source.hpp"

#include <kestrel/platform/ustring.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::tool {

namespace {

// Large enough that a copy costs few calls into the library and the system.
constexpr std::size_t kCopyBlockSize = 1024 * 1024;
constexpr char16_t kReplacementCharacter = u'\uFFFD';
constexpr char kOutputEncoding[] = "UTF-8";

// Copies the bytes as they are, as tar -xO and zcat do.
void copyBytes(Source& source)
{
    std::vector<char> block(kCopyBlockSize);
    for (;;) {
        const std::size_t got = source.stream().io_fread(block.data(), 1, block.size());
        if (got == 0) {
            break;
        }
        writeOut(block.data(), got);
    }
}

// Decodes the text line by line and writes it as UTF-8; gives how many
// U+FFFD the decoder produced, which is how it marks each invalid sequence.
long long decodeText(Source& source)
{
    MCTT_iostream out(stdout, kOutputEncoding);
    long long replaced = 0;
    for (kestrel::ustring line = source.stream().io_fgets(); !line.empty(); line = source.stream().io_fgets()) {
        replaced += std::count(line.begin(), line.end(), kReplacementCharacter);
        out.io_fputs(line);
    }
    return replaced;
}

std::string replacementNote(long long replaced)
{
    return std::to_string(replaced) + (replaced == 1 ? " invalid byte sequence" : " invalid byte sequences") +
           " replaced by U+FFFD";
}

int catOne(const std::string& argument, const std::optional<std::string>& encoding)
{
    Source source(argument, encoding.value_or(std::string()));
    if (!source.isOpen()) {
        return reportFailure(argument, source.whyNot());
    }
    if (encoding) {
        const long long replaced = decodeText(source);
        if (replaced > 0) {
            reportNote(argument, replacementNote(replaced));
        }
    } else {
        copyBytes(source);
    }
    const std::string failure = source.readFailure();
    return failure.empty() ? kExitOk : reportFailure(argument, failure);
}

}  // namespace

int catCommand(const CommandLine& line)
{
    if (line.encoding) {
        try {
            MCTT_iostream check(*line.encoding);
        } catch (const std::invalid_argument&) {
            return reportFailure(*line.encoding, "unknown encoding");
        }
    }
    int status = kExitOk;
    for (const std::string& argument : line.paths) {
        if (catOne(argument, line.encoding) != kExitOk) {
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace kestrel::tool
