/*
 * Turns UTF-16 text into bytes of named encodings and compares the result with bytes written out
 * by hand or, for round trips, with the text that decode() reads back through the stream decoder.
 * The texts go through fl::i18n::to_string with an encoder built beforehand. Some encoders serve
 * several texts in a row, so a conversion must leave nothing behind that alters the next.
 */
#include <fl/i18n/codecvt_ustring_to_string.hpp>
#include <fl/i18n/stream_codecvt_string_to_ustring.hpp>
#include <fl/i18n/string_conversion.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <stdexcept>

using fl::i18n::codecvt_ustring_to_string;
using fl::i18n::stream_codecvt_string_to_ustring;

namespace {

std::u16string decode(const char* encoding, const std::string& bytes)
{
    // One convert call with the end flag set has to take the whole input, as nothing loops here. A
    // unit per byte plus four is room enough: four UTF-8 bytes, for instance, give two units.
    stream_codecvt_string_to_ustring decoder(encoding, true);
    std::u16string out(bytes.size() + 4, u'\0');
    char16_t* to = out.data();
    const char* from = bytes.data();
    decoder.convert(&to, out.data() + out.size(), &from, bytes.data() + bytes.size(), true);
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

TEST(Encoder, RoundTripsThroughTheDecoder)
{
    const std::u16string text = u"Gr\u00FC\u00DFe \u65E5\u672C \u20AC";
    const std::string cjk[] = {"Shift_JIS", "EUC-JP", "GB18030", "Big5", "EUC-KR"};
    for (const char* encoding :
         {"UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32", "Shift_JIS", "EUC-JP", "GB18030", "Big5", "EUC-KR"}) {
        codecvt_ustring_to_string encoder(encoding, true);
        // The array holds std::string, so find compares characters and not pointers. Shift_JIS,
        // for one, has no U+00FC, which would come back as a substitute, so these encodings get a
        // plainer sample.
        const bool isCjk = std::find(std::begin(cjk), std::end(cjk), encoding) != std::end(cjk);
        const std::u16string sample = isCjk ? u"\u65E5\u672C abc" : text;
        EXPECT_EQ(decode(encoding, fl::i18n::to_string(sample, encoder)), sample) << encoding;
    }
}

TEST(Encoder, KnownBytes)
{
    codecvt_ustring_to_string utf16le("UTF-16LE", true);
    // The length is given because the bytes hold NULs; without it the expected string would end
    // after "a".
    EXPECT_EQ(fl::i18n::to_string(u"ab", utf16le), std::string("a\0b\0", 4));
    codecvt_ustring_to_string latin1("ISO-8859-1", true);
    EXPECT_EQ(fl::i18n::to_string(u"caf\u00E9", latin1), "caf\xE9");
    codecvt_ustring_to_string utf8("", true);
    EXPECT_EQ(fl::i18n::to_string(u"\u00E9", utf8), "\xC3\xA9");
    EXPECT_EQ(fl::i18n::to_string(u"", utf8), "");
}

TEST(Encoder, UnmappableCharactersBecomeTheSubstitutionCharacter)
{
    codecvt_ustring_to_string ascii("US-ASCII", true);
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(fl::i18n::to_string(u"a\u00E9b", ascii), "a\x1A" "b");
    codecvt_ustring_to_string latin1("ISO-8859-1", true);
    EXPECT_EQ(fl::i18n::to_string(u"x\u65E5y", latin1), "x\x1Ay");
    codecvt_ustring_to_string utf8("UTF-8", true);
    // A lone surrogate cannot be encoded either.
    EXPECT_EQ(fl::i18n::to_string(std::u16string(1, char16_t(0xD800)), utf8), "\xEF\xBF\xBD");
}

// Long texts take the vector encoder between the lone surrogates, which the
// full encoder substitutes: each piece below comes out as its own bytes,
// whatever stands beside it (no piece begins with a low surrogate or ends
// with a high one, so none joins its neighbour into a pair).
TEST(Encoder, LongUtf8TextsComeOutPieceByPiece)
{
    const struct {
        std::u16string text;
        std::string bytes;
    } pieces[] = {
        {u"plain ascii text ", "plain ascii text "},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC\u65E5", "\xE2\x82\xAC\xE6\x97\xA5"},
        {u"\U0001F4E9", "\xF0\x9F\x93\xA9"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},
        {u"y" + std::u16string(1, char16_t(0xDC00)), "y\xEF\xBF\xBD"},
    };
    codecvt_ustring_to_string utf8("UTF-8", true);
    // The fixed seed repeats the same texts on every run, so a reported round can be reproduced.
    std::mt19937 random(5);
    for (int round = 0; round < 100; ++round) {
        std::u16string text;
        std::string bytes;
        for (std::size_t n = random() % 300; n > 0; --n) {
            const auto& piece = pieces[random() % std::size(pieces)];
            text += piece.text;
            bytes += piece.bytes;
        }
        EXPECT_EQ(fl::i18n::to_string(text, utf8), bytes) << "round " << round;
    }
}

TEST(Encoder, UnknownNameRaises)
{
    EXPECT_THROW(codecvt_ustring_to_string("bogus-encoding-name", true), std::invalid_argument);
}

}  // namespace
