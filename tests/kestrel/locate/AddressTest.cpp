/*
 * Checks how MCTT_iostream classifies an address and cuts it into archive path and member name,
 * without opening a file. One table runs ScanURL and ScanTarURL over the same address. Two further
 * tests cover an address that cannot be cut and the flag of the path that receives the archive
 * part.
 */
#include <kestrel/streams/MCTT_iostream.hpp>

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    kestrel::ustring address;
    int scan;
    int split;
    kestrel::ustring archive;
    kestrel::ustring member;
};

TEST(Address, ScanAndSplitTable)
{
    // The cut falls at the first "#", whatever stands before it: C:\a#b\pack.tar#readme.txt scans
    // as 2 but yields archive C:\a. One separator after the "#" is dropped, so "#\\readme.txt" in
    // raw text keeps one backslash.
    const SplitCase cases[] = {
        {u"C:\\data\\pack.tar#docs\\readme.txt", 2, 0, u"C:\\data\\pack.tar", u"docs\\readme.txt"},
        {u"C:\\data\\pack.tar#\\readme.txt", 2, 0, u"C:\\data\\pack.tar", u"readme.txt"},
        {u"C:\\data\\pack.tar#\\\\readme.txt", 2, 0, u"C:\\data\\pack.tar", u"\\readme.txt"},
#if defined(_WIN32)
        // The native form has backslashes: the first after "#" is dropped.
        {u"C:\\data\\pack.tar#/readme.txt", 2, 0, u"C:\\data\\pack.tar", u"readme.txt"},
#else
        {u"C:\\data\\pack.tar#/readme.txt", 2, 0, u"C:\\data\\pack.tar", u"/readme.txt"},
#endif
        {u"C:\\data\\pack.TAR#readme.txt", 1, 0, u"C:\\data\\pack.TAR", u"readme.txt"},
        {u"C:\\a#b\\pack.tar#readme.txt", 2, 0, u"C:\\a", u"b\\pack.tar#readme.txt"},
        {u"C:\\data\\pack.tar#", 2, 0, u"C:\\data\\pack.tar", u""},
        {u"C:\\data\\pack.zip#readme.txt", 1, 0, u"C:\\data\\pack.zip", u"readme.txt"},
#if defined(_WIN32)
        {u"/srv/lib.tar#a b/#c", 2, 0, u"\\srv\\lib.tar", u"a b\\#c"},
#else
        {u"/srv/lib.tar#a b/#c", 2, 0, u"/srv/lib.tar", u"a b/#c"},
#endif
        {u"#member", 1, 0, u"", u"member"},
        {u".tar#", 2, 0, u".tar", u""},
    };
    for (const auto& c : cases) {
        MCTT_iostream s;
        const kestrel::path address(c.address, true);
        EXPECT_EQ(s.ScanURL(address), c.scan);
        // Both outputs start non-empty, so a row expecting empty text, such as "#member" for the
        // archive, fails if the call leaves an output alone.
        kestrel::path archive(u"previous", true);
        kestrel::ustring member = u"previous";
        EXPECT_EQ(s.ScanTarURL(address, archive, member), c.split);
        EXPECT_EQ(archive.string(), c.archive);
        EXPECT_EQ(member, c.member);
        EXPECT_EQ(s.GetType(), MCTT_TYPE_NONE);  // the stream is not touched
    }
}

TEST(Address, TextWithoutSplitMarkKeepsTheArchiveAndEmptiesTheMember)
{
    MCTT_iostream s;
    kestrel::path archive(u"kept", true);
    kestrel::ustring member = u"dropped";
    EXPECT_EQ(s.ScanURL(kestrel::path(u"plain/file.txt", true)), 1);
    EXPECT_EQ(s.ScanTarURL(kestrel::path(u"plain/file.txt", true), archive, member), -1);
    EXPECT_EQ(archive.string(), u"kept");
    EXPECT_EQ(member, u"");
}

TEST(Address, SplitKeepsTheReceivingPathsFlag)
{
    MCTT_iostream s;
    // The receiver's flag is false and the address's is true, so copying the whole path instead of
    // its text would show.
    kestrel::path archive(u"", false);
    kestrel::ustring member;
    EXPECT_EQ(s.ScanTarURL(kestrel::path(u"a.tar#m", true), archive, member), 0);
    EXPECT_FALSE(archive.flag());
    EXPECT_EQ(archive.string(), u"a.tar");
}

}  // namespace
