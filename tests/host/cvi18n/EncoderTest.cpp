/*
 * Encodes UTF-16 text into named encodings and checks the bytes, either against known values or by
 * decoding them again. An encoder is built from an encoding name and then handed to to_string,
 * which converts with it; an unknown name already fails in the constructor. Characters the target
 * cannot hold are replaced and do not stop the conversion.
 */
#include <fl/i18n/codecvt_ustring_to_string.hpp>
#include <fl/i18n/stream_codecvt_string_to_ustring.hpp>
#include <fl/i18n/string_conversion.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

using fl::i18n::codecvt_ustring_to_string;
using fl::i18n::stream_codecvt_string_to_ustring;

namespace {

std::u16string decode(const char* encoding, const std::string& bytes)
{
    stream_codecvt_string_to_ustring decoder(encoding, true);
    std::u16string out(bytes.size() + 4, u'\0');
    char16_t* to = out.data();
    const char* from = bytes.data();
    // convert moves to past the last unit it wrote, so the distance from the start of the buffer
    // is the decoded length.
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
        // The array holds std::string, so find compares the characters of the names and not their
        // addresses.
        const bool isCjk = std::find(std::begin(cjk), std::end(cjk), encoding) != std::end(cjk);
        const std::u16string sample = isCjk ? u"\u65E5\u672C abc" : text;
        EXPECT_EQ(decode(encoding, fl::i18n::to_string(sample, encoder)), sample) << encoding;
    }
}

TEST(Encoder, KnownBytes)
{
    codecvt_ustring_to_string utf16le("UTF-16LE", true);
    // The length is passed because the expected bytes contain NULs, at which a plain literal would
    // be cut to "a".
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
    // In UTF-8 the substitute is U+FFFD, three bytes long, and not the single byte 0x1A seen
    // above.
    codecvt_ustring_to_string utf8("UTF-8", true);
    // A lone surrogate cannot be encoded either.
    EXPECT_EQ(fl::i18n::to_string(std::u16string(1, char16_t(0xD800)), utf8), "\xEF\xBF\xBD");
}

TEST(Encoder, UnknownNameRaises)
{
    EXPECT_THROW(codecvt_ustring_to_string("bogus-encoding-name", true), std::invalid_argument);
}

}  // namespace
