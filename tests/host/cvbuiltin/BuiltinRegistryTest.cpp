/*
 * Checks that a library path lookup returns its relative text as a path with native separators,
 * notes the call in the shared log and throws when a failure was armed. There is no fixture, so
 * both tests clear the log themselves.
 */
#include <cvbuiltin/builtinreg.hpp>
#include <hostprobe/CallLog.hpp>

#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using Corvane::builtin::builtinreg::getBuiltinLibraryPath;
using hostprobe::CallLog;

namespace {

TEST(BuiltinRegistry, GivesTheRelativeLibraryPathAsAPathAndNotesTheCall)
{
    CallLog::clear();
    const fl::filesystem::upath path = getBuiltinLibraryPath(u"bin/win64/m\u00e9.dll");
    EXPECT_EQ(path.string(), kestrel::testing::nativeSeparators(std::u16string(u"bin/win64/m\u00e9.dll")));
    EXPECT_TRUE(path.flag());
    EXPECT_TRUE(getBuiltinLibraryPath(nullptr).empty());
    EXPECT_TRUE(getBuiltinLibraryPath(u"").empty());
    // Null and empty text are logged as the bare name, without parentheses. Other text is logged
    // in UTF-8 with its forward slashes.
    EXPECT_EQ(CallLog::calls(), (std::vector<std::string>{"getBuiltinLibraryPath(bin/win64/m\xC3\xA9.dll)",
                                                          "getBuiltinLibraryPath", "getBuiltinLibraryPath"}));
    CallLog::clear();
}

TEST(BuiltinRegistry, AnInjectedFailureThrowsOnce)
{
    CallLog::clear();
    CallLog::failNext("getBuiltinLibraryPath");
    EXPECT_THROW(getBuiltinLibraryPath(u"a"), std::runtime_error);
    EXPECT_EQ(getBuiltinLibraryPath(u"a").string(), u"a");
    CallLog::clear();
}

}  // namespace
