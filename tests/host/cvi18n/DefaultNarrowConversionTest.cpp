#include <fl/i18n/string_conversion.hpp>

#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(DefaultNarrowConversion, IsUtf8)
{
    EXPECT_EQ(fl::i18n::to_ustring("caf\xC3\xA9"), u"caf\u00E9");
    EXPECT_EQ(fl::i18n::to_ustring("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(fl::i18n::to_ustring(""), u"");
    EXPECT_EQ(fl::i18n::to_ustring(nullptr), u"");
    EXPECT_EQ(fl::i18n::to_utf8(u"\u65E5x"), "\xE6\x97\xA5x");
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
