/*
 * Pins down, mostly with pairs of input and expected text, how path text is rewritten, split and
 * joined, and how upath behaves on top of that. The generic form uses forward slashes on every
 * platform, while the native form depends on the platform, so its tests are compiled separately
 * for Windows and for other systems.
 */
#include <fl/filesystem/basic_path.hpp>
#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/filesystem/invalid_operation_exception.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace fd = fl::filesystem::detail;
using fl::filesystem::upath;

namespace {

#if defined(_WIN32)
constexpr char16_t kSeparator = u'\\';
#else
constexpr char16_t kSeparator = u'/';
#endif

// The text with every '|' replaced by this platform's separator.
std::u16string native(std::u16string text)
{
    // Lets one table serve both platforms: "bin|win64" becomes bin\win64 on Windows and bin/win64
    // elsewhere.
    std::replace(text.begin(), text.end(), u'|', kSeparator);
    return text;
}

struct TextCase {
    std::u16string input;
    std::u16string expected;
};

TEST(PathForms, GenericFormTurnsEveryBackslashIntoASlash)
{
    const TextCase cases[] = {
        {u"", u""},
        {u"a\\b\\c", u"a/b/c"},
        {u"C:\\data\\pack.tar", u"C:/data/pack.tar"},
        {u"a//b\\\\c", u"a//b//c"},
        {u"/already/generic", u"/already/generic"},
        {u"Mixed\\Case/é", u"Mixed/Case/é"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fd::make_generic_form(c.input), c.expected);
        // Repeats the case with a temporary, so that passing an lvalue and passing an rvalue must
        // give the same text.
        EXPECT_EQ(fd::make_generic_form(std::u16string(c.input)), c.expected);
    }
}

#if defined(_WIN32)
TEST(PathForms, NativeFormHasBackslashesAndKeepsDrivesAndUncPrefixes)
{
    const TextCase cases[] = {
        {u"C:\\data\\pack.tar", u"C:\\data\\pack.tar"},
        {u"C:/lib/pack.tar#sub/file", u"C:\\lib\\pack.tar#sub\\file"},
        {u"\\\\server\\share/dir", u"\\\\server\\share\\dir"},
        {u"//server/share", u"\\\\server\\share"},
        {u"a/b", u"a\\b"},
        {u"relative\\é", u"relative\\é"},
    };
    for (const auto& c : cases) {
        // The second argument differs between these two calls, and the result must not depend on
        // it.
        EXPECT_EQ(fd::make_native_form(c.input, true), c.expected);
        EXPECT_EQ(fd::make_native_form(std::u16string(c.input), false), c.expected);
    }
    upath moved(std::u16string(u"x/y"), true);
    EXPECT_EQ(std::move(moved).string(), u"x\\y");
}
#else
// A backslash is an ordinary file name character on Linux, so rewriting it would name another
// file.
TEST(PathForms, NativeFormKeepsTheTextOnLinux)
{
    EXPECT_EQ(fd::make_native_form(u"C:\\data\\pack.tar", true), u"C:\\data\\pack.tar");
    EXPECT_EQ(fd::make_native_form(u"a/b", false), u"a/b");
    EXPECT_EQ(fd::make_native_form(std::u16string(u"a\\b"), true), u"a\\b");
    upath moved(std::u16string(u"x\\y"), true);
    EXPECT_EQ(std::move(moved).string(), u"x\\y");
}
#endif

// A dot that opens the component starts no extension, so ".gz" has none, while "..gz" has "gz"
// because its last dot is the second character. Both slash kinds end a component on every
// platform, which is why "dir.gz\file" has no extension.
TEST(PathForms, ExtensionIsTheTextAfterTheLastDotOfTheFinalComponent)
{
    const TextCase cases[] = {
        {u"a.tar.gz", u"gz"},     {u"notes.txt.gz", u"gz"}, {u"NOTES.GZ", u"GZ"},
        {u"a", u""},              {u"dir.gz/file", u""},    {u"dir.gz\\file", u""},
        {u".gz", u""},            {u"dir/.gz", u""},        {u"a.", u""},
        {u"dir/a.b.c", u"c"},     {u"", u""},               {u"..gz", u"gz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fd::extract_extension(c.input), c.expected) << std::string(c.input.begin(), c.input.end());
    }
}

// A separator is added just when the text is not empty and does not already end in one. Either
// slash counts as an ending and is kept as written, so "bin/" stays "bin/win64" even on Windows.
TEST(PathForms, ConcatenationJoinsWithOneSeparator)
{
    struct Case {
        std::u16string text, component, expected;
    };
    const Case cases[] = {
        {u"", u"bin", u"bin"},
        {u"bin", u"win64", native(u"bin|win64")},
        {u"bin/", u"win64", u"bin/win64"},
        {u"bin\\", u"win64", u"bin\\win64"},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        std::u16string& result = fd::concatenate_pathname(text, c.component, true);
        // The join happens in place and returns its own argument, which is why the loop works on a
        // copy of the constant case.
        EXPECT_EQ(&result, &text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(Path, DefaultPathIsEmptyWithTheFlagSet)
{
    const upath p;
    EXPECT_TRUE(p.empty());
    EXPECT_TRUE(p.flag());
}

TEST(Path, AssignmentKeepsTheFlagAndEmptyTextClears)
{
    upath p(u"a\\b", false);
    EXPECT_EQ(p.string(), u"a\\b");
    // Assigning text replaces the path but not the flag, which is still the false given to the
    // constructor.
    p = u"c";
    EXPECT_EQ(p.string(), u"c");
    EXPECT_FALSE(p.flag());
    p = u"";
    EXPECT_TRUE(p.empty());
    const upath copy = p;
    EXPECT_EQ(copy, p);
}

TEST(Path, AppendingAddsComponentsAndIgnoresEmptyOnes)
{
    upath p;
    // The empty component must not leave a doubled separator between bin and win64.
    p.append(u"bin").append(u"").append(u"win64");
    p /= u"storage";
    EXPECT_EQ(p.string(), native(u"bin|win64|storage"));
}

TEST(PathForms, InvalidOperationRaises)
{
    EXPECT_THROW(fd::throw_invalid_operation_exception(), fl::filesystem::invalid_operation_exception);
}

}  // namespace
