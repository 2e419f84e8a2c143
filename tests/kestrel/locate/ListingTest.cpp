/*
 * Checks how io_listDir lists real folders into a set that the caller owns. Names are merged into
 * what the set already holds, and the result is the size of the whole set afterwards, or -1 for a
 * missing folder. Each test builds its own temporary folder.
 */
#include <kestrel/streams/MCTT_iostream.hpp>

#include "../streams/StreamTestSupport.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using kestrel::testing::pathOf;
using kestrel::testing::TempDir;
using Names = std::set<kestrel::ustring>;

namespace {

TEST(FolderListing, NamesInCodeUnitOrderAddedToTheSet)
{
    TempDir dir;
    dir.write("b.txt", "");
    dir.write("a.txt", "");
    dir.write("sub/deep.txt", "");
    MCTT_iostream s;
    Names names;
    // The subfolder counts as one name; deep.txt inside it is not listed.
    EXPECT_EQ(s.io_listDir(pathOf(dir.path()), names), 3);
    EXPECT_EQ(names, (Names{u"a.txt", u"b.txt", u"sub"}));

    Names existing{u"zz", u"a.txt"};
    // Two names were there and the folder has three, but a.txt is in both, so the total is 4.
    EXPECT_EQ(s.io_listDir(pathOf(dir.path()), existing), 4);
    EXPECT_EQ(existing, (Names{u"a.txt", u"b.txt", u"sub", u"zz"}));
}

TEST(FolderListing, OrderIsByCodeUnitNotLocale)
{
    TempDir dir;
#if defined(_WIN32)
    // Names that differ only in case name one file here.
    const char* const files[] = {"alpha", "Zeta", "Readme", "RZ"};
    const std::vector<kestrel::ustring> expected{u"RZ", u"Readme", u"Zeta", u"alpha"};
#else
    const char* const files[] = {"alpha", "Zeta", "Readme", "README"};
    // Capitals have lower code units: E is 0x45 and e is 0x65, so README precedes Readme.
    const std::vector<kestrel::ustring> expected{u"README", u"Readme", u"Zeta", u"alpha"};
#endif
    for (const char* name : files) {
        dir.write(name, "");
    }
    MCTT_iostream s;
    Names names;
    EXPECT_EQ(s.io_listDir(pathOf(dir.path()), names), 4);
    EXPECT_EQ(std::vector<kestrel::ustring>(names.begin(), names.end()), expected);
}

TEST(FolderListing, EmptyPathEmptyFolderAndMissingFolder)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "empty");
    MCTT_iostream s;
    Names names{u"kept"};
    // The 1 is the name already in the set, not something found.
    EXPECT_EQ(s.io_listDir(kestrel::path(), names), 1);
    EXPECT_EQ(s.io_listDir(pathOf(dir / "empty"), names), 1);
    EXPECT_EQ(s.io_listDir(pathOf(dir / "missing"), names), -1);
    EXPECT_EQ(names, Names{u"kept"});
}

TEST(FolderListing, LeavesTheStreamUntouched)
{
    TempDir dir;
    dir.write("f", "content\n");
    MCTT_iostream s;
    ASSERT_EQ(s.io_fopen(pathOf(dir / "f"), "rb"), 1);
    Names names;
    // The stream has an open file here, and the next read must still start at its first line.
    EXPECT_EQ(s.io_listDir(pathOf(dir.path()), names), 1);
    EXPECT_EQ(s.io_fgets(), u"content\n");
    s.io_fclose();
}

}  // namespace
