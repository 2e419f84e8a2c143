#include <fl/i18n/string_conversion.hpp>

#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

namespace {

TEST(DefaultNarrowConversion, IsUtf8)
{
    EXPECT_EQ(fl::i18n::to_ustring("caf\xC3\xA9"), u"caf\u00E9");
    EXPECT_EQ(fl::i18n::to_ustring(""), u"");
    EXPECT_EQ(fl::i18n::to_ustring(nullptr), u"");
    EXPECT_EQ(fl::i18n::to_utf8(u"\u65E5x"), "\xE6\x97\xA5x");
}

// Every narrow text converts to UTF-16 and back to the same bytes: valid
// UTF-8 as its characters, each byte of anything else as U+DC00 + byte.
TEST(DefaultNarrowConversion, KeepsEveryByteOfTextsThatAreNotUtf8)
{
    const struct {
        const char* what;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"valid, two to four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA9", u"caf\u00E9 \u20AC \U0001F4E9"},
        {"Latin-1", "caf\xE9.txt", u"caf\xDCE9.txt"},
        {"lone continuation bytes", "a\x80" "b\xBF", u"a\xDC80" "b\xDCBF"},
        {"two-byte sequence cut by the end", "a\xC3", u"a\xDCC3"},
        {"three-byte sequence cut before ASCII", "\xE2\x82z", u"\xDCE2\xDC82z"},
        {"four-byte sequence cut by another lead", "\xF0\x9F\x93\xC3\xA9", u"\xDCF0\xDC9F\xDC93\u00E9"},
        {"overlong forms", "\xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\xAF",
         u"\xDCC0\xDCAF\xDCC1\xDCBF\xDCE0\xDC80\xDCAF\xDCF0\xDC80\xDC80\xDCAF"},
        {"encoded surrogates", "\xED\xA0\x80\xED\xB3\xA9", u"\xDCED\xDCA0\xDC80\xDCED\xDCB3\xDCA9"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"bytes F5..FF", "\xF5\xF8\xFC\xFE\xFF", u"\xDCF5\xDCF8\xDCFC\xDCFE\xDCFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fl::i18n::to_ustring(c.bytes.c_str()), c.text) << c.what;
        EXPECT_EQ(fl::i18n::to_utf8(c.text), c.bytes) << c.what;
    }
}

// Long texts take the encoder's fast path between the escaped bytes.
TEST(DefaultNarrowConversion, RandomBytesComeBackUnchanged)
{
    std::mt19937 random(11);
    const std::string pieces[] = {"plain ascii ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\xA9", "\x80", "\xE9", "\xFF"};
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        for (std::size_t n = random() % 400; n > 0; --n) {
            bytes += random() % 3 == 0 ? std::string(1, static_cast<char>(1 + random() % 255))
                                       : pieces[random() % std::size(pieces)];
        }
        EXPECT_EQ(fl::i18n::to_utf8(fl::i18n::to_ustring(bytes.c_str())), bytes) << "round " << round;
    }
}

// Lone surrogates that stand for no byte have no UTF-8 and become U+FFFD; a
// pair whose low half lies in the escape range is a character like any other.
TEST(DefaultNarrowConversion, OtherLoneSurrogatesBecomeTheReplacementCharacter)
{
    const std::u16string high(1, static_cast<char16_t>(0xD800));
    EXPECT_EQ(fl::i18n::to_utf8(high + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(fl::i18n::to_utf8(u"\xDC7F\xDD00"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(fl::i18n::to_utf8(u"\xD83D\xDCE9"), "\xF0\x9F\x93\xA9");
    EXPECT_EQ(fl::i18n::to_utf8(high + u"\xD83D\xDCE9\xDCE9"), "\xEF\xBF\xBD\xF0\x9F\x93\xA9\xE9");
}

// The default must not follow the process locale: the conversion is checked in
// child processes started with LANG=C and with no locale variables at all.
TEST(DefaultNarrowConversion, DoesNotDependOnTheLocale)
{
    KESTREL_SKIP_ON_WINDOWS("Running itself under other POSIX locales");
    const char* self = std::getenv("KESTREL_LOCALE_CHILD");
    if (self != nullptr) {
        std::setlocale(LC_ALL, "");
        EXPECT_EQ(fl::i18n::to_ustring("\xC3\xA9"), u"\u00E9");
        return;
    }
    const std::string binary = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = " --gtest_filter=DefaultNarrowConversion.DoesNotDependOnTheLocale";
    EXPECT_EQ(std::system(("env KESTREL_LOCALE_CHILD=1 LANG=C LC_ALL=C " + binary + filter + " >/dev/null").c_str()), 0);
    EXPECT_EQ(std::system(("env -i KESTREL_LOCALE_CHILD=1 " + binary + filter + " >/dev/null").c_str()), 0);
}

}  // namespace
