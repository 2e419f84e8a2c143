#include "Commands.hpp"
#include "Output.hpp"
#include "Source.hpp"
#include "Text.hpp"

#include <kestrel/platform/ustring.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/utf8_repair.hpp>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::tool {

namespace {

// Large enough that a copy costs few calls into the library and the system.
constexpr std::size_t kCopyBlockSize = 1024 * 1024;
constexpr char16_t kReplacementCharacter = u'\uFFFD';

// Copies the bytes as they are, as tar -xO and zcat do; stops reading once
// the output refuses what it is given.
void copyBytes(Source& source)
{
    std::vector<char> block(kCopyBlockSize);
    for (;;) {
        const std::size_t got = source.stream().io_fread(block.data(), 1, block.size());
        if (got == 0 || outputFailed()) {
            break;
        }
        writeOut(block.data(), got);
    }
}

// Lines are gathered into batches of about this many code units before they
// are encoded and written, so that each line costs no converter call of its own.
constexpr std::size_t kTextBatchUnits = 64 * 1024;

// Counted in 32 bits over pieces that cannot overflow them, which lets the
// compiler compare many units at once.
constexpr std::size_t kCountPieceUnits = std::size_t{1} << 31;

long long countReplacements(const kestrel::ustring& text)
{
    long long total = 0;
    for (std::size_t start = 0; start < text.size(); start += kCountPieceUnits) {
        const std::size_t end = std::min(text.size(), start + kCountPieceUnits);
        std::uint32_t count = 0;
        for (std::size_t i = start; i < end; ++i) {
            count += text[i] == kReplacementCharacter ? 1u : 0u;
        }
        total += count;
    }
    return total;
}

// Decodes the text line by line and writes it as UTF-8; gives how many
// U+FFFD the decoder produced, which is how it marks each invalid sequence.
// The decoder gives no other sign, so a U+FFFD the text itself holds counts too.
long long decodeText(Source& source)
{
    long long replaced = 0;
    kestrel::ustring batch;
    batch.reserve(2 * kTextBatchUnits);
    kestrel::ustring line;
    while (source.stream().io_fgets(line)) {
        batch += line;
        if (batch.size() >= kTextBatchUnits) {
            replaced += countReplacements(batch);
            writeOut(utf8(batch));
            batch.clear();
        }
    }
    replaced += countReplacements(batch);
    writeOut(utf8(batch));
    return replaced;
}

// UTF-8 to UTF-8: the bytes are validated and copied, and only invalid
// sequences are replaced, with output byte for byte what decodeText writes;
// gives the replacements made. A U+FFFD the text holds is not counted here.
long long repairText(Source& source)
{
    const fl::i18n::utf8_repair repair;
    long long replaced = 0;
    std::vector<char> block(kCopyBlockSize);
    std::size_t kept = 0;  // a sequence the last block cut, moved to the front
    std::string out;
    out.reserve(kCopyBlockSize + kCopyBlockSize / 2);
    for (;;) {
        const std::size_t got = source.stream().io_fread(block.data() + kept, 1, block.size() - kept);
        const bool ended = got == 0;
        const char* from = block.data();
        const char* const end = block.data() + kept + got;
        out.clear();
        replaced += static_cast<long long>(repair.repair(&from, end, ended, out));
        writeOut(out);
        if (ended || outputFailed()) {
            break;
        }
        kept = static_cast<std::size_t>(end - from);
        std::memmove(block.data(), from, kept);
    }
    return replaced;
}

std::string replacementNote(long long replaced)
{
    return std::to_string(replaced) + (replaced == 1 ? " invalid byte sequence" : " invalid byte sequences") +
           " replaced by U+FFFD";
}

int catOne(const std::string& argument, const std::optional<std::string>& encoding, bool utf8)
{
    Source source(argument, encoding.value_or(std::string()));
    if (!source.isOpen()) {
        return reportFailure(argument, source.whyNot());
    }
    if (encoding) {
        const long long replaced = utf8 ? repairText(source) : decodeText(source);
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
    bool utf8 = false;
    if (line.encoding) {
        try {
            MCTT_iostream check(*line.encoding);
            utf8 = fl::i18n::names_utf8(*line.encoding);
        } catch (const std::invalid_argument&) {
            return reportFailure(*line.encoding, "unknown encoding");
        }
    }
    int status = kExitOk;
    for (const std::string& argument : line.paths) {
        if (catOne(argument, line.encoding, utf8) != kExitOk) {
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace kestrel::tool
