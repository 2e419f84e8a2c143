#include <fl/i18n/stream_codecvt_string_to_ustring.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using fl::i18n::stream_codecvt_string_to_ustring;

namespace {

// Feeds the pieces in order the way a reader does: unconsumed bytes are kept
// and handed in again, first, with the next piece; the last call says the input
// has ended. room is the output area offered per call, to force stepping.
std::u16string decodePieces(const std::string& encoding, const std::vector<std::string>& pieces,
                            std::size_t room = 64)
{
    stream_codecvt_string_to_ustring decoder(encoding, true);
    std::u16string out;
    std::string waiting;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        waiting += pieces[i];
        const bool ended = i + 1 == pieces.size();
        for (int guard = 0;; ++guard) {
            EXPECT_LT(guard, 100000) << "convert never stops making progress";
            std::vector<char16_t> area(room);
            char16_t* to = area.data();
            const char* from = waiting.data();
            const std::size_t progress = decoder.convert(&to, area.data() + area.size(), &from,
                                                         waiting.data() + waiting.size(), ended);
            out.append(area.data(), to);
            waiting.erase(0, static_cast<std::size_t>(from - waiting.data()));
            if (progress == 0 || guard >= 100000) {
                break;
            }
        }
    }
    EXPECT_TRUE(waiting.empty()) << "bytes left unconsumed after the end";
    return out;
}

std::u16string decodeWhole(const std::string& encoding, const std::string& bytes)
{
    return decodePieces(encoding, {bytes});
}

struct EncodingCase {
    const char* encoding;
    std::string bytes;
    std::u16string text;
};

const std::vector<EncodingCase>& encodingCases()
{
    static const std::vector<EncodingCase> cases = {
        {"UTF-8", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"a\u00E9\u20AC\U0001F600z"},
        {"Shift_JIS", "A\x82\xA0\x93\xFA\x96\x7B", u"A\u3042\u65E5\u672C"},
        {"UTF-16LE", std::string("a\0\xE9\0\x3D\xD8\x00\xDE", 8), u"a\u00E9\U0001F600"},
        {"windows-1252", "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
        {"UTF-16", std::string("\xFE\xFF\0a\0b", 6), u"ab"},
        // Double-byte encodings with their own lead bytes (bytes from Python's codecs),
        // EUC-JP's half-width kana after 0x8E, and GB18030's four-byte form.
        {"EUC-JP", "A\xA4\xA2\x8E\xB1\xC6\xFC", u"A\u3042\uFF71\u65E5"},
        {"GB18030", "a\xD6\xD0\x94\x39\xFC\x36", u"a\u4E2D\U0001F600"},
        {"Big5", "b\xA4\xA4\xA4\xE5", u"b\u4E2D\u6587"},
        {"EUC-KR", "k\xC7\xD1\xB1\xDB", u"k\uD55C\uAE00"},
        {"KOI8-R", "\xF0\xD2", u"\u041F\u0440"},
    };
    return cases;
}

TEST(StreamDecoder, DecodesEachEncodingWhole)
{
    for (const auto& c : encodingCases()) {
        EXPECT_EQ(decodeWhole(c.encoding, c.bytes), c.text) << c.encoding;
    }
}

TEST(StreamDecoder, InputCutAtEveryByteGivesTheSameText)
{
    for (const auto& c : encodingCases()) {
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            EXPECT_EQ(decodePieces(c.encoding, {c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.text)
                << c.encoding << " cut at " << cut;
        }
    }
}

TEST(StreamDecoder, TinyOutputAreaProgressesInSteps)
{
    for (const auto& c : encodingCases()) {
        EXPECT_EQ(decodePieces(c.encoding, {c.bytes}, 1), c.text) << c.encoding;
    }
}

TEST(StreamDecoder, CutSequenceStaysUnconsumedUntilTheInputEnds)
{
    stream_codecvt_string_to_ustring decoder("UTF-8", true);
    const std::string bytes = "ab\xE2\x82";
    char16_t area[8] = {};
    char16_t* to = area;
    const char* from = bytes.data();
    decoder.convert(&to, area + 8, &from, bytes.data() + bytes.size(), false);
    EXPECT_EQ(std::u16string(area, to), u"ab");
    EXPECT_EQ(from, bytes.data() + 2);

    // Nothing but the cut sequence: no progress is possible.
    char16_t* to2 = area;
    const char* from2 = bytes.data() + 2;
    EXPECT_EQ(decoder.convert(&to2, area + 8, &from2, bytes.data() + bytes.size(), false), 0u);
    EXPECT_EQ(from2, bytes.data() + 2);
}

TEST(StreamDecoder, ByteOrderDetectionSurvivesACutSequence)
{
    // The cut falls inside the second unit, after the byte-order mark was read.
    const std::string bytes("\xFF\xFE" "a\0" "b\0", 6);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        EXPECT_EQ(decodePieces("UTF-16", {bytes.substr(0, cut), bytes.substr(cut)}), u"ab") << cut;
    }
}

TEST(StreamDecoder, InvalidAndCutSequencesBecomeReplacementCharacters)
{
    const struct {
        const char* encoding;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"UTF-8", "a\xFF" "b", u"a\uFFFDb"},
        {"UTF-8", "a\xC3", u"a\uFFFD"},
        {"UTF-8", "\xE2\x82", u"\uFFFD"},
        {"Shift_JIS", "a\x82", u"a\uFFFD"},
        {"UTF-16LE", std::string("a\0b", 3), u"a\uFFFD"},
        {"US-ASCII", "a\x80", u"a\uFFFD"},
        {"EUC-JP", "a\xA4", u"a\uFFFD"},
        {"Big5", "\xA4", u"\uFFFD"},
        {"EUC-KR", "k\xC7", u"k\uFFFD"},
        {"GB18030", "a\x81\x30", u"a\uFFFD"},
        // A byte that cannot be a trail byte is no part of the bad sequence.
        {"Shift_JIS", "\x82\n", u"\uFFFD\n"},
        {"Big5", "\xA4 b", u"\uFFFD b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeWhole(c.encoding, c.bytes), c.text) << c.encoding;
    }
}

TEST(StreamDecoder, ByteOrderMarkPassesThroughWhereTheEncodingNamesTheOrder)
{
    EXPECT_EQ(decodeWhole("UTF-8", "\xEF\xBB\xBFx"), u"\uFEFFx");
    EXPECT_EQ(decodeWhole("UTF-16LE", std::string("\xFF\xFEx\0", 4)), u"\uFEFFx");
    EXPECT_EQ(decodeWhole("UTF-16", std::string("\xFF\xFEx\0", 4)), u"x");
    EXPECT_EQ(decodeWhole("UTF-32", std::string("\0\0\xFE\xFF\0\0\0x", 8)), u"x");
}

TEST(StreamDecoder, ZeroBytesDecodeToZeroUnits)
{
    EXPECT_EQ(decodeWhole("ISO-8859-1", std::string("a\0b\0", 4)), std::u16string(u"a\0b\0", 4));
}

TEST(StreamDecoder, EmptyNameIsUtf8AndUnknownNamesRaise)
{
    EXPECT_EQ(decodeWhole("", "\xC3\xA9"), u"\u00E9");
    try {
        stream_codecvt_string_to_ustring decoder("no-such-encoding-x", true);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-encoding-x"), std::string::npos);
    }
}

}  // namespace

#if defined(_WIN32)
#include <windows.h>
#else
#include <unicode/ucnv.h>
#endif

#include <iterator>
#include <random>

namespace {

#if defined(_WIN32)
// Without ICU, the reference is the system's own whole-text conversion for
// UTF-8, and the decoder's own one-call conversion for the single-byte
// encodings, whose code pages map bytes the decoder treats as invalid.
std::u16string icuReference(const char* encoding, const std::string& bytes)
{
    if (std::string(encoding) != "UTF-8") {
        return decodeWhole(encoding, bytes);
    }
    std::wstring out(bytes.size() + 1, L'\0');
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                                        static_cast<int>(out.size()));
    return std::u16string(out.begin(), out.begin() + n);
}
#else
// ICU's own whole-text conversion, as the reference for long mixed texts.
std::u16string icuReference(const char* encoding, const std::string& bytes)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(encoding, &err);
    std::u16string out(bytes.size() * 2 + 16, u'\0');
    err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()), &err);
    ucnv_close(cnv);
    out.resize(static_cast<std::size_t>(n));
    return out;
}
#endif

std::string mixedText(unsigned seed, std::size_t pieces)
{
    const char* const parts[] = {"plain ascii text ", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                 "\xFF", "\xC3", "\xE2\x82", "\x80\x80", "0123456789abcdef0123456789"};
    std::mt19937 random(seed);
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) {
        text += parts[random() % (sizeof parts / sizeof parts[0])];
    }
    return text;
}

// Long runs of valid characters of every length, with a damaged sequence
// about every damageEvery characters: the fast path decodes whole blocks and
// hands each damaged place to ICU.
std::string mostlyValidText(unsigned seed, std::size_t chars, std::size_t damageEvery)
{
    const char* const valid[] = {"a", " ", "\n", "\xC3\xA9", "\xD0\x96", "\xE2\x82\xAC", "\xE6\x97\xA5",
                                 "\xF0\x9F\x98\x80", "\xEF\xBB\xBF"};
#if defined(_WIN32)
    // The system's conversion, the reference there, replaces overlong,
    // surrogate and out-of-range forms with other numbers of U+FFFD.
    const char* const damaged[] = {"\xFF", "\xC3", "\xE2\x82", "\x80", "\xF0\x9F\x98"};
#else
    const char* const damaged[] = {"\xFF", "\xC3", "\xE2\x82", "\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                   "\xC0\xAF", "\xE0\x80\x80", "\xF0\x9F\x98"};
#endif
    std::mt19937 random(seed);
    std::string text;
    for (std::size_t i = 0; i < chars; ++i) {
        text += random() % damageEvery == 0 ? damaged[random() % std::size(damaged)] : valid[random() % std::size(valid)];
    }
    return text;
}

TEST(StreamDecoder, LongMixedTextsMatchIcuWholeConversionInAnyPieces)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::string text = mixedText(seed, 400);
        const std::u16string expected = icuReference("UTF-8", text);
        std::mt19937 random(seed);
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = 1 + random() % 700;
            pieces.push_back(text.substr(at, n));
            at += n;
        }
        EXPECT_EQ(decodePieces("UTF-8", pieces, 1 + random() % 3000), expected) << seed;
        EXPECT_EQ(decodePieces("UTF-8", pieces, 1), expected) << seed;
    }
}

TEST(StreamDecoder, LongMostlyValidTextsMatchIcuWholeConversionInAnyPiecesAndRoom)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::string text = mostlyValidText(seed, 6000, 50 + seed * 40);
        const std::u16string expected = icuReference("UTF-8", text);
        std::mt19937 random(seed);
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = 1 + random() % 1500;
            pieces.push_back(text.substr(at, n));
            at += n;
        }
        EXPECT_EQ(decodePieces("UTF-8", pieces, 1024), expected) << seed;
        EXPECT_EQ(decodePieces("UTF-8", pieces, 1 + random() % 200), expected) << seed;
        EXPECT_EQ(decodePieces("UTF-8", {text}, text.size()), expected) << seed;
    }
}

TEST(StreamDecoder, Latin1AndAsciiDecodeEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    for (const char* encoding : {"ISO-8859-1", "US-ASCII", "windows-1252"}) {
        EXPECT_EQ(decodePieces(encoding, {all.substr(0, 100), all.substr(100)}, 7), icuReference(encoding, all))
            << encoding;
    }
}

#if defined(_WIN32)
// A result that differs from ICU's where the system lacks a code page, as the
// code page converter lists it.
TEST(StreamDecoder, Gb18030WithoutItsCodePage)
{
    // Four-byte GB18030 of the basic plane needs the system's GB18030 code page.
    const std::u16string yen = ::IsValidCodePage(54936) ? u"\u00A5" : u"\uFFFD";
    EXPECT_EQ(decodeWhole("GB18030", "\x81\x30\x84\x36"), yen);
}
#endif

}  // namespace
