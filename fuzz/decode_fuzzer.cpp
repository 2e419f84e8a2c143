// Decoding and line reading of arbitrary bytes in a table of encodings, through
// a C-file stream on a scratch file and through string streams.
//
// Input: an encoding choice, a plan byte, a second encoding choice, then the
// text's bytes. A file is read twice, once by lines alone and once in the
// plan's mix of lines and single units; without an encoding switch and
// without U+0000, both must yield the text decoded in one piece. String
// streams are checked against a plain queue. Where the decoder stands on ICU,
// UTF-8 texts, which it takes through its own fast path, must also decode as
// ICU's whole-text conversion decodes them; and the bytes read as UTF-16 units
// (lone surrogates and all) and the decoded text must encode to UTF-8 through
// to_utf8 and the UTF-8 encoder, which have a fast path of their own, as ICU
// encodes them.

#include <kestrel/platform/converters.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/string_conversion.hpp>

#if !defined(_WIN32)
#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/ustring.h>
#endif

#include "FuzzInput.hpp"
#include "Require.hpp"
#include "TempDir.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using kestrel::fuzz::FuzzInput;
using kestrel::fuzz::require;
using kestrel::ustring;

// Stateless and stateful, single- and multi-byte, with and without byte-order
// detection: each stresses a different way a chunk boundary can cut the text.
const char* const kEncodings[] = {
    "",          "UTF-8",     "ISO-8859-1", "windows-1252", "Shift_JIS", "EUC-JP",      "GB18030",
    "Big5",      "EUC-KR",    "UTF-16LE",   "UTF-16BE",     "UTF-16",    "UTF-32",      "UTF-32LE",
    "KOI8-R",    "US-ASCII",
#if !defined(_WIN32)
    // Stateful encodings, which only the ICU converters take.
    "UTF-7",     "ISO-2022-JP",
#endif
};

// Plan bits.
constexpr uint8_t kSwitchEncoding = 0x01;  // SetEncoding to the second encoding after the first line
constexpr uint8_t kStringStream = 0x02;    // also run the string-stream model
constexpr unsigned kMixShift = 2;          // the remaining bits choose lines or units, step by step
constexpr unsigned kMixBits = 6;

constexpr int kEndOfInput = -1;
constexpr char16_t kLineFeed = u'\n';
// Room added each time the one-piece decode fills its output area.
constexpr std::size_t kOracleRoom = 4096;
// A string stream takes at most this many steps, so each input stays quick.
constexpr std::size_t kMaxStringSteps = 256;
constexpr std::size_t kMaxPieceUnits = 32;

const kestrel::testing::TempDir& scratch()
{
    static const kestrel::testing::TempDir dir;
    return dir;
}

void requireWellFormedLine(const ustring& line)
{
    const std::size_t feed = line.find(kLineFeed);
    require(feed == ustring::npos || feed + 1 == line.size(), "a line holds one line feed, at its end");
}

// Reads the stream to its end. Each step takes a line or a single unit as the
// mix's next bit says; a unit read gives -1 before the end when a chunk
// decodes to nothing, so the end is the first -1 with io_feof true.
ustring readAll(MCTT_iostream& stream, uint64_t mix, bool switchEncoding, const std::string& second)
{
    ustring text;
    for (unsigned step = 0;; ++step) {
        const bool byLine = (mix >> (step % kMixBits) & 1) == 0;
        if (byLine) {
            const ustring line = stream.io_fgets();
            if (line.empty()) {
                break;
            }
            requireWellFormedLine(line);
            require(line.back() == kLineFeed || stream.io_feof(), "only the last line lacks a line feed");
            text += line;
        } else {
            const int unit = stream.io_fgetc();
            if (unit == kEndOfInput) {
                if (stream.io_feof()) {
                    break;
                }
                continue;
            }
            require(unit >= 0 && unit <= 0xFFFF, "io_fgetc gives a code unit");
            text += static_cast<char16_t>(unit);
        }
        if (switchEncoding && step == 0) {
            stream.SetEncoding(second);
        }
    }
    require(stream.io_fgets().empty(), "io_fgets stays empty at the end");
    require(stream.io_fgetc() == kEndOfInput, "io_fgetc stays -1 at the end");
    require(stream.io_feof(), "io_feof holds at the end");
    return text;
}

ustring readFile(const std::string& encoding, uint64_t mix, bool switchEncoding, const std::string& second)
{
    const std::string name = (scratch() / "text").string();
    FILE* file = std::fopen(name.c_str(), "rb");
    require(file != nullptr, "the scratch file opens");
    MCTT_iostream stream(encoding);
    stream.SetFile(file);
    const ustring text = readAll(stream, mix, switchEncoding, second);
    require(stream.io_fclose() == 0, "io_fclose closes the file");
    return text;
}

// The text decoded in one piece with the input known to end.
ustring decodeWhole(const std::string& encoding, const std::string& bytes)
{
    const std::unique_ptr<kestrel::Decoder> decoder = kestrel::newDecoder(encoding);
    require(decoder != nullptr, "a decoder can be made");
    std::vector<char16_t> area(bytes.size() + kOracleRoom);
    std::size_t written = 0;
    const char* from = bytes.data();
    for (;;) {
        char16_t* to = area.data() + written;
        const std::size_t progress = decoder->convert(&to, area.data() + area.size(), &from,
                                                      bytes.data() + bytes.size(), true);
        written = static_cast<std::size_t>(to - area.data());
        if (progress == 0) {
            break;
        }
        if (area.size() - written < kOracleRoom) {
            area.resize(area.size() + kOracleRoom);
        }
    }
    return ustring(area.data(), written);
}

#if !defined(_WIN32)
bool isUtf8(const std::string& encoding) { return encoding.empty() || encoding == "UTF-8"; }

// ICU's own conversion of the whole text at once, substituting U+FFFD.
ustring icuWhole(const std::string& bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("UTF-8", &status);
    require(U_SUCCESS(status), "ICU opens its UTF-8 converter");
    // Every byte makes at most one unit.
    ustring units(bytes.size() + 1, u'\0');
    const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(units.data()),
                                         static_cast<int32_t>(units.size()), bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(converter);
    require(U_SUCCESS(status), "ICU converts the whole text");
    units.resize(static_cast<std::size_t>(length));
    return units;
}

// ICU's UTF-8 of a whole text: its string conversion with U+FFFD, as to_utf8
// gives it, or a fresh converter with its own substitution, as the encoder does.
std::string icuUtf8(const ustring& units, bool withConverter)
{
    // Every unit makes at most three bytes.
    std::string bytes(3 * units.size() + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    if (withConverter) {
        UConverter* converter = ucnv_open("UTF-8", &status);
        require(U_SUCCESS(status), "ICU opens its UTF-8 converter");
        length = ucnv_fromUChars(converter, bytes.data(), static_cast<int32_t>(bytes.size()),
                                 reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()),
                                 &status);
        ucnv_close(converter);
    } else {
        u_strToUTF8WithSub(bytes.data(), static_cast<int32_t>(bytes.size()), &length,
                           reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), 0xFFFD,
                           nullptr, &status);
    }
    require(U_SUCCESS(status), "ICU encodes the whole text");
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

// to_utf8's bytes: each lone U+DC80..U+DCFF as the byte it stands for, the
// runs between them as ICU's string conversion gives them.
std::string icuUtf8WithEscapes(const ustring& units)
{
    std::string bytes;
    std::size_t run = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] >= 0xDC80 && units[i] <= 0xDCFF && !(i > 0 && U16_IS_LEAD(units[i - 1]))) {
            bytes += icuUtf8(units.substr(run, i - run), false);
            bytes += static_cast<char>(units[i] - 0xDC00);
            run = i + 1;
        }
    }
    return bytes + icuUtf8(units.substr(run), false);
}

void requireEncodesAsIcu(const ustring& units)
{
    require(fl::i18n::to_utf8(units) == icuUtf8WithEscapes(units),
            "to_utf8 gives escaped bytes back and encodes the rest as ICU's string conversion does");
    const std::unique_ptr<kestrel::Encoder> encoder = kestrel::newEncoder("UTF-8");
    require(encoder != nullptr, "an encoder can be made");
    require(encoder->convert(units.data(), units.data() + units.size()) == icuUtf8(units, true),
            "the UTF-8 encoder encodes as ICU's converter does");
}
#endif

// The bytes as UTF-16 units, two bytes each, low byte first; lone surrogates
// and U+0000 included.
ustring unitsOf(const std::string& bytes)
{
    ustring units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    }
    return units;
}

ustring toUstring(const std::deque<char16_t>& queue) { return ustring(queue.begin(), queue.end()); }

// A string stream is a first-in, first-out queue of units: every operation is
// checked against a plain deque.
void runStringStream(FuzzInput& in)
{
    std::deque<char16_t> model;
    const ustring first = unitsOf(in.bytes(in.byte()));
    model.insert(model.end(), first.begin(), first.end());
    MCTT_iostream stream;
    stream.SetString(first);
    enum { kGetc, kGets, kPutUnits, kPutNarrow, kView, kOperationCount };
    for (std::size_t step = 0; step < kMaxStringSteps && !in.empty(); ++step) {
        switch (in.index(kOperationCount)) {
        case kGetc: {
            const int unit = stream.io_fgetc();
            require(unit == (model.empty() ? kEndOfInput : static_cast<int>(model.front())),
                    "io_fgetc takes the front unit");
            if (!model.empty()) {
                model.pop_front();
            }
            break;
        }
        case kGets: {
            auto feed = std::find(model.begin(), model.end(), kLineFeed);
            const auto end = feed == model.end() ? feed : feed + 1;
            const ustring expected(model.begin(), end);
            model.erase(model.begin(), end);
            require(stream.io_fgets() == expected, "io_fgets takes the front line");
            break;
        }
        case kPutUnits: {
            const ustring piece = unitsOf(in.bytes(2 * in.index(kMaxPieceUnits)));
            model.insert(model.end(), piece.begin(), piece.end());
            require(stream.io_fputs(piece) == static_cast<int>(piece.size()), "io_fputs gives the units added");
            break;
        }
        case kPutNarrow: {
            const std::string piece = in.bytes(in.index(kMaxPieceUnits));
            const std::string text = piece.substr(0, piece.find('\0'));
            const ustring units = fl::i18n::to_ustring(text.c_str());
            require(fl::i18n::to_utf8(units) == text, "the default narrow conversion keeps every byte");
            model.insert(model.end(), units.begin(), units.end());
            require(stream.io_fputs(text.c_str()) == static_cast<int>(text.size()),
                    "io_fputs gives the bytes added");
            break;
        }
        default:
            require(stream.GetString() == toUstring(model), "GetString shows what is left");
            require(stream.io_flength() == static_cast<int32_t>(model.size()), "io_flength counts what is left");
            require(stream.io_feof() == model.empty(), "io_feof holds exactly when nothing is left");
            break;
        }
    }
    require(stream.GetString() == toUstring(model), "GetString shows what is left");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::string encoding = kEncodings[in.index(std::size(kEncodings))];
    const uint8_t plan = in.byte();
    const std::string second = kEncodings[in.index(std::size(kEncodings))];
    const bool switchEncoding = (plan & kSwitchEncoding) != 0;
    const uint64_t mix = plan >> kMixShift;

    const std::string bytes = in.rest();
    if ((plan & kStringStream) != 0) {
        FuzzInput script(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        runStringStream(script);
    }
    {
        std::ofstream out(scratch() / "text", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        require(static_cast<bool>(out), "the scratch file is written");
    }
    const ustring byLines = readFile(encoding, 0, switchEncoding, second);
    const ustring mixed = readFile(encoding, mix, switchEncoding, second);
    // A U+0000 that ends a refill's text is dropped, and where refills fall
    // depends on how the text is taken, so texts holding one are not compared.
    if (!switchEncoding) {
        const ustring whole = decodeWhole(encoding, bytes);
#if !defined(_WIN32)
        if (isUtf8(encoding)) {
            require(whole == icuWhole(bytes), "UTF-8 decodes as ICU's whole-text conversion does");
        }
        requireEncodesAsIcu(whole);
        requireEncodesAsIcu(unitsOf(bytes));
#endif
        if (whole.find(u'\0') == ustring::npos) {
            require(byLines == mixed, "lines and units read the same text");
            require(byLines == whole, "reading in chunks decodes as one piece does");
        }
    }
    return 0;
}
