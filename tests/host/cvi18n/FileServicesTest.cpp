#include <fl/filesystem/basic_ifstream.hpp>
#include <fl/filesystem/directory_iterator.hpp>
#include <fl/filesystem/file_status.hpp>
#include <fl/filesystem/fopen.hpp>
#include <fl/filesystem/invalid_operation_exception.hpp>
#include <fl/i18n/string_conversion.hpp>

#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using fl::filesystem::upath;
using kestrel::testing::TempDir;

namespace {

upath pathOf(const std::filesystem::path& p) { return upath(fl::i18n::to_ustring(p.c_str()), true); }

std::set<std::u16string> listAll(const std::filesystem::path& folder)
{
    std::set<std::u16string> names;
    fl::filesystem::detail::upath_directory_iterator_impl it(pathOf(folder).string(), 0);
    while (it.is_open()) {
        names.insert(it.entry().filename());
        it.increment();
    }
    return names;
}

TEST(FileServices, FopenOpensExistingFilesAndGivesNullForMissingOnes)
{
    TempDir dir;
    dir.write("caf\xC3\xA9.txt", "hello");
    std::FILE* f = fl::filesystem::fopen(pathOf(dir / "caf\xC3\xA9.txt"), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 5u);
    std::fclose(f);
    EXPECT_EQ(fl::filesystem::fopen(pathOf(dir / "missing"), "rb"), nullptr);
}

TEST(FileServices, StatusTellsFoldersFromFilesAndMissingPaths)
{
    TempDir dir;
    dir.write("file", "x");
    using fl::filesystem::file_status;
    EXPECT_TRUE(file_status::is_directory(fl::filesystem::status(pathOf(dir.path()))));
    EXPECT_FALSE(file_status::is_directory(fl::filesystem::status(pathOf(dir / "file"))));
    EXPECT_EQ(fl::filesystem::status(pathOf(dir / "missing")).type(), fl::filesystem::file_type::not_found);
}

TEST(FileServices, IfstreamFailsOnMissingFilesAndFolders)
{
    TempDir dir;
    dir.write("data", "abc");
    fl::filesystem::basic_ifstream<char> good(pathOf(dir / "data"), std::ios::binary);
    EXPECT_TRUE(good.is_open());
    std::string content;
    good >> content;
    EXPECT_EQ(content, "abc");
    fl::filesystem::basic_ifstream<char> missing(pathOf(dir / "missing"), std::ios::binary);
    EXPECT_TRUE(missing.fail());
    EXPECT_FALSE(missing.is_open());
    fl::filesystem::basic_ifstream<char> folder(pathOf(dir.path()), std::ios::binary);
    EXPECT_TRUE(folder.fail());
    EXPECT_FALSE(folder.is_open());
}

TEST(FileServices, DirectoryIteratorListsEntriesWithoutDots)
{
    TempDir dir;
    dir.write("b.txt", "");
    dir.write("a.txt", "");
    dir.write("sub/inner", "");
    std::filesystem::create_directory(dir / "empty");
    EXPECT_EQ(listAll(dir.path()), (std::set<std::u16string>{u"a.txt", u"b.txt", u"sub", u"empty"}));
    EXPECT_TRUE(listAll(dir / "empty").empty());
}

TEST(FileServices, DirectoryIteratorOnAnEmptyFolderIsClosedAndRefusesReads)
{
    TempDir dir;
    fl::filesystem::detail::upath_directory_iterator_impl it(pathOf(dir.path()).string(), 0);
    EXPECT_FALSE(it.is_open());
    EXPECT_THROW(it.entry(), fl::filesystem::invalid_operation_exception);
    EXPECT_THROW(it.increment(), fl::filesystem::invalid_operation_exception);
}

TEST(FileServices, DirectoryIteratorRaisesOnAMissingFolder)
{
    TempDir dir;
    EXPECT_THROW(fl::filesystem::detail::upath_directory_iterator_impl(pathOf(dir / "missing").string(), 0),
                 std::filesystem::filesystem_error);
}

}  // namespace
