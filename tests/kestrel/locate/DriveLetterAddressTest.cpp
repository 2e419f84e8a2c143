#include <kestrel/adapter/MTlibraryStream.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include "../streams/StreamTestSupport.hpp"
#include "TempDir.hpp"
#include "ToolRun.hpp"

#include <fl/i18n/string_conversion.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

using kestrel::testing::pathOf;
using kestrel::testing::TempDir;

namespace {

// Addresses with a drive letter, C:\lib\pack.tar#sub\file and
// C:\data\pack.tar#docs, on real files, through every entry point that takes
// an address: ScanURL, ScanTarURL, io_fopen, io_listDir and the adapter's
// open. On Windows they are those very paths in the drive's root; elsewhere
// the same layout lies below a temporary folder, with the platform's
// separator. One test holds every check, so that no two processes write
// C:\lib or C:\data at once.
class DriveLetterAddresses : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(_WIN32)
        root_ = "C:\\";
#else
        root_ = (scratch_.path() / "").string();
#endif
        for (const char* folder : {"lib", "data"}) {
            std::filesystem::create_directories(root_ + folder);
            placeArchive(root_ + folder + separator() + "pack.tar");
        }
    }

    static std::string separator() { return kestrel::testing::nativeSeparators(std::string("/")); }

    // The archive of sub/file, docs/readme.txt and docs/guide/intro.txt, made
    // by GNU tar.
    void placeArchive(const std::string& file) const
    {
        scratch_.write("src/sub/file", "file line\n");
        scratch_.write("src/docs/readme.txt", "readme\n");
        scratch_.write("src/docs/guide/intro.txt", "intro\n");
        const std::string command = "tar --format=ustar -C " + kestrel::testing::shellQuote((scratch_ / "src").string()) +
                                    " -cf " + kestrel::testing::shellQuote(file) + " sub docs";
        ASSERT_EQ(kestrel::testing::runTool(command, {file}), 0) << "GNU tar is needed for this fixture";
    }

    // An address with this platform's root and separators.
    kestrel::path address(const std::string& generic) const
    {
        return pathOf(root_ + kestrel::testing::nativeSeparators(generic));
    }

    TempDir scratch_;
    std::string root_;
};

TEST_F(DriveLetterAddresses, ReachRealFilesThroughEveryEntryPoint)
{
    MCTT_iostream s;
    const kestrel::path member = address("lib/pack.tar#sub/file");
    EXPECT_EQ(s.ScanURL(member), MCTT_iostream::kArchiveAddress);
    kestrel::path archive;
    kestrel::ustring inside;
    EXPECT_EQ(s.ScanTarURL(member, archive, inside), MCTT_iostream::kSplit);
    EXPECT_EQ(fl::i18n::to_utf8(archive.string()), root_ + kestrel::testing::nativeSeparators(std::string("lib/pack.tar")));
    EXPECT_EQ(inside, kestrel::testing::nativeSeparators(std::u16string(u"sub/file")));

    ASSERT_EQ(s.io_fopen(member, "rb"), MCTT_iostream::kOpened);
    EXPECT_EQ(s.GetType(), MCTT_TYPE_LIBFILE);
    EXPECT_EQ(s.io_fgets(), u"file line\n");
    EXPECT_EQ(s.io_fclose(), 0);

    MTlibraryStream adapter;
    ASSERT_EQ(adapter.open(member), MTlibraryStream::kSuccess);
    EXPECT_EQ(adapter.length(), 10u);
    char bytes[10] = {};
    std::uint64_t got = 0;
    EXPECT_EQ(adapter.read(bytes, sizeof bytes, got), MTlibraryStream::kSuccess);
    EXPECT_EQ(std::string(bytes, got), "file line\n");

    std::set<kestrel::ustring> names;
    EXPECT_EQ(s.io_listDir(address("data/pack.tar#docs"), names), 2);
    EXPECT_EQ(names, (std::set<kestrel::ustring>{u"guide", u"readme.txt"}));
    names.clear();
    EXPECT_EQ(s.io_listDir(address("data"), names), 1);
    EXPECT_EQ(names, std::set<kestrel::ustring>{u"pack.tar"});

#if defined(_WIN32)
    // Forward slashes name the same files: the native form has backslashes.
    const kestrel::path forward = pathOf("C:/lib/pack.tar#sub/file");
    EXPECT_EQ(forward.string(), u"C:\\lib\\pack.tar#sub\\file");
    ASSERT_EQ(s.io_fopen(forward, "rb"), MCTT_iostream::kOpened);
    EXPECT_EQ(s.io_fgets(), u"file line\n");
    EXPECT_EQ(s.io_fclose(), 0);
    names.clear();
    EXPECT_EQ(s.io_listDir(pathOf("C:/data/pack.tar#docs/guide"), names), 1);
    EXPECT_EQ(names, std::set<kestrel::ustring>{u"intro.txt"});
#endif
}

// The path's native form applies to the whole address, member part included:
// on Windows a "/" after the "#" becomes "\", which the split then drops as
// the member's leading backslash, and a "/" inside the member becomes "\",
// which the lookup takes as "/". Elsewhere the member keeps its "/": a
// leading one names no member of an archive of relative names.
TEST(AddressSeparators, ForwardSlashesInTheMemberTakeTheNativeForm)
{
    TempDir dir;
    dir.write("src/readme.txt", "readme\n");
    dir.write("src/docs/a b#c.txt", "a b c\n");
    const std::string archive = (dir / "pack.tar").string();
    ASSERT_EQ(kestrel::testing::runTool("tar --format=ustar -C " + kestrel::testing::shellQuote((dir / "src").string()) +
                                            " -cf " + kestrel::testing::shellQuote(archive) + " readme.txt docs",
                                        {archive}),
              0)
        << "GNU tar is needed for this fixture";
    struct Case {
        std::string member;
        kestrel::ustring memberPart;
        kestrel::ustring line;  // empty: the address names no member
    };
    const Case cases[] = {
#if defined(_WIN32)
        {"/readme.txt", u"readme.txt", u"readme\n"},
        {"docs/a b#c.txt", u"docs\\a b#c.txt", u"a b c\n"},
#else
        {"/readme.txt", u"/readme.txt", u""},
        {"docs/a b#c.txt", u"docs/a b#c.txt", u"a b c\n"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const kestrel::path address = pathOf(archive + "#" + c.member);
        MCTT_iostream s;
        kestrel::path archivePart;
        kestrel::ustring member;
        ASSERT_EQ(s.ScanTarURL(address, archivePart, member), MCTT_iostream::kSplit);
        EXPECT_EQ(member, c.memberPart);
        if (c.line.empty()) {
            EXPECT_NE(s.io_fopen(address, "rb"), MCTT_iostream::kOpened);
            continue;
        }
        ASSERT_EQ(s.io_fopen(address, "rb"), MCTT_iostream::kOpened);
        EXPECT_EQ(s.io_fgets(), c.line);
        EXPECT_EQ(s.io_fclose(), 0);
    }
}

}  // namespace
