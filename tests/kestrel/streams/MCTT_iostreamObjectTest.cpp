/*
 * Checks the stream as an object, apart from the data that passes through it: its number, kind,
 * mode text, comparison, swapping, change of source and closing. State is observed through the
 * public getters and the conversion to FILE*. Stream numbers come from a sequence shared by the
 * whole process, so the first test holds only if no stream was made before it in the same run.
 * Attaching and destroying do not close handles, which is why several tests close their files
 * themselves.
 */
#include <kestrel/streams/MCTT_iostream.hpp>

#include "StreamTestSupport.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using kestrel::testing::ProbeStream;
using kestrel::testing::TempDir;

namespace {

TEST(StreamIdentity, FirstStreamGetsFourAndStandardStreamsTheirOwnNumbers)
{
    MCTT_iostream first;
    MCTT_iostream out(stdout, "");
    MCTT_iostream third;
    EXPECT_EQ(first.get_id(), 4);
    EXPECT_EQ(out.get_id(), 2);
    // The next number is 6, not 5: making the stream on stdout used one up although it reports 2.
    EXPECT_EQ(third.get_id(), 6);
    MCTT_iostream in(stdin, "");
    MCTT_iostream err(stderr, "");
    EXPECT_EQ(in.get_id(), 1);
    EXPECT_EQ(err.get_id(), 3);
}

TEST(StreamIdentity, StreamsMadeOnSeveralThreadsGetDistinctNumbers)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    // Sized before the threads start, and each thread appends to its own entry, so the lists need
    // no lock; the number sequence is what the threads contend for.
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kPerThread; ++i) {
                MCTT_iostream s;
                ids[t].push_back(s.get_id());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<int32_t> all;
    for (const auto& v : ids) {
        all.insert(v.begin(), v.end());
    }
    // The set drops duplicates, so a number given out twice would leave fewer than 8 * 200 = 1600.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(StreamObject, NewStreamIsClosedWithAnEmptyMode)
{
    MCTT_iostream s("UTF-8");
    EXPECT_EQ(s.GetType(), MCTT_TYPE_NONE);
    EXPECT_STREQ(s.GetMode(), "");
    EXPECT_FALSE(s.io_isopen());
    EXPECT_EQ(static_cast<FILE*>(s), nullptr);
}

TEST(StreamObject, UnknownEncodingRaises)
{
    // The name is looked up while the stream is being made, so a wrong one shows before anything
    // is read.
    EXPECT_THROW(MCTT_iostream("no-such-encoding"), std::invalid_argument);
}

TEST(StreamObject, NullFileStreamIsKindOneButNotOpen)
{
    // The kind says C file even without a handle, so GetType alone does not tell whether a stream
    // is open; io_isopen does.
    MCTT_iostream s(nullptr, "");
    EXPECT_EQ(s.GetType(), MCTT_TYPE_FILE);
    EXPECT_FALSE(s.io_isopen());
    EXPECT_EQ(static_cast<FILE*>(s), nullptr);
    EXPECT_FALSE(s.isStdout());
}

TEST(StreamObject, ModesAreStoredTerminatedAndLongOnesCutToNine)
{
    // Nine characters are kept and then the terminator: "1234567890" loses its last digit,
    // "123456789" stays whole.
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {{"rb", "rb"}, {"", ""}, {"123456789", "123456789"}, {"1234567890", "123456789"},
                 {"12345678901234", "123456789"}};
    for (const auto& c : cases) {
        MCTT_iostream s;
        s.SetMode(c.given);
        EXPECT_STREQ(s.GetMode(), c.stored) << c.given;
    }
    MCTT_iostream s;
    const char* field = s.GetMode();
    s.SetMode("w");
    // GetMode points into the stream itself, so a pointer fetched earlier shows the new mode after
    // SetMode.
    EXPECT_EQ(s.GetMode(), field);
    EXPECT_STREQ(field, "w");
}

TEST(StreamObject, ReadFlagOnlyForExactlyRbAndItSkipsTheFlush)
{
    // The read flag shows through io_fflush: with it set, buffered output stays
    // in the C file's buffer.
    const struct {
        const char* mode;
        bool flag;
    } cases[] = {{"rb", true}, {"r", false}, {"r+b", false}, {"rb+", false}, {"wb", false}, {"", false}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto name = dir / "out";
        FILE* f = std::fopen(name.string().c_str(), "w");
        ProbeStream s;
        s.SetFile(f);
        s.SetMode(c.mode);
        // The flag is worked out from the stored mode, so SetMode has to come first.
        s.SetReadMode();
        EXPECT_GE(s.io_fputs("abc"), 0);
        EXPECT_EQ(s.io_fflush(), 0);
        // The file is read while f is still open, because closing it would write out the buffered
        // "abc" and hide the difference.
        EXPECT_EQ(kestrel::testing::readFile(name), c.flag ? "" : "abc") << c.mode;
        std::fclose(f);
    }
}

TEST(StreamObject, ComparisonFollowsKindAndHandles)
{
    TempDir dir;
    FILE* f = std::fopen(dir.write("a", "x").string().c_str(), "rb");
    MCTT_iostream a;
    MCTT_iostream b;
    a.SetFile(f);
    b.SetFile(f);
    // Two streams on one C file are equal although their numbers differ.
    EXPECT_EQ(a == b, 1);
    EXPECT_EQ(a != b, 0);
    EXPECT_NE(a.get_id(), b.get_id());

    MCTT_iostream text;
    text.SetString(u"abc");
    // Without a shared handle there is no equality, so a text stream is not even equal to itself;
    // do not rely on == being reflexive.
    EXPECT_EQ(text == text, 0);
    EXPECT_EQ(text != text, 1);

    MCTT_iostream none1;
    MCTT_iostream none2;
    EXPECT_EQ(none1 == none2, 0);
    b.SetType(MCTT_TYPE_STRING);
    // Both still hold the same C file, but differing kinds are enough to make them unequal.
    EXPECT_EQ(a == b, 0);
    std::fclose(f);
}

TEST(StreamObject, SwapExchangesEverything)
{
    MCTT_iostream a("UTF-8");
    MCTT_iostream b("ISO-8859-1");
    a.SetString(u"first");
    a.SetMode("rb");
    b.SetFile(stdout);
    b.SetMode("w");
    const int32_t idA = a.get_id();
    const int32_t idB = b.get_id();
    swap(a, b);
    // The numbers travel with the rest of the state, so a number does not stay with the variable.
    EXPECT_EQ(a.get_id(), idB);
    EXPECT_EQ(b.get_id(), idA);
    EXPECT_TRUE(a.isStdout());
    EXPECT_STREQ(a.GetMode(), "w");
    EXPECT_EQ(b.GetString(), u"first");
    EXPECT_STREQ(b.GetMode(), "rb");
    // Swapping a stream with itself must not lose its text.
    swap(b, b);
    EXPECT_EQ(b.GetString(), u"first");
}

TEST(StreamObject, AttachingReplacesTheQueueAndKeepsMemberFields)
{
    MCTT_iostream s;
    s.SetString(u"abc");
    EXPECT_EQ(s.GetType(), MCTT_TYPE_STRING);
    EXPECT_TRUE(s.io_isopen());
    s.SetFile(stdout);
    EXPECT_EQ(s.GetType(), MCTT_TYPE_FILE);
    EXPECT_TRUE(s.isStdout());
    // Attaching a file throws away text that was still waiting; attaching text, below, lets go of
    // the file in turn.
    EXPECT_EQ(s.GetString(), u"");
    s.SetString(u"xyz");
    EXPECT_EQ(s.GetString(), u"xyz");
    EXPECT_FALSE(s.isStdout());
    s.io_reset();
    EXPECT_EQ(s.GetType(), MCTT_TYPE_NONE);
    EXPECT_FALSE(s.io_isopen());
}

TEST(StreamObject, OtherKindCodesBehaveAsClosed)
{
    MCTT_iostream s;
    s.SetString(u"abc");
    // SetType changes the kind code and leaves the queue alone, so the text can still be read
    // while writing, flushing and measuring fail.
    s.SetType(7);
    EXPECT_EQ(s.GetType(), 7);
    EXPECT_FALSE(s.io_isopen());
    EXPECT_EQ(s.io_fgetc(), 'a');  // the queue still holds the text
    EXPECT_EQ(s.io_fputs("x"), -1);
    EXPECT_EQ(s.io_fflush(), -1);
    EXPECT_EQ(s.io_flength(), -1);
    EXPECT_EQ(s.io_fclose(), 0);
    EXPECT_EQ(s.GetType(), MCTT_TYPE_NONE);
}

TEST(StreamClose, StringStreamEmptiesAndClosesTwice)
{
    MCTT_iostream s;
    s.SetString(u"abc");
    EXPECT_EQ(s.io_fclose(), 0);
    EXPECT_EQ(s.GetString(), u"");
    EXPECT_EQ(s.GetType(), MCTT_TYPE_NONE);
    // A second close finds nothing to do and still reports success.
    EXPECT_EQ(s.io_fclose(), 0);
}

TEST(StreamClose, DestructionLeavesTheFileOpen)
{
    TempDir dir;
    FILE* f = std::fopen(dir.write("a", "hello").string().c_str(), "rb");
    FILE* seen = nullptr;
    {
        MCTT_iostream s;
        s.SetFile(f);
        // The handle is kept beyond the stream's life, so the read below shows that the destructor
        // left it open. Whoever drops a stream without io_fclose has to close the file.
        seen = static_cast<FILE*>(s);
    }
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, 5, seen), 5u);
    EXPECT_STREQ(buffer, "hello");
    std::fclose(seen);
}

TEST(StreamClose, ClosesCFileAndGzipHandle)
{
    TempDir dir;
    kestrel::testing::writeGzip(dir / "a.gz", "data");
    MCTT_iostream s;
    s.SetFile(gzopen((dir / "a.gz").string().c_str(), "rb"));
    EXPECT_TRUE(s.io_isopen());
    EXPECT_EQ(s.io_fclose(), 0);
    EXPECT_FALSE(s.io_isopen());
    EXPECT_EQ(s.GetType(), MCTT_TYPE_NONE);
    MCTT_iostream empty(nullptr, "");
    // Closing a stream that has no handle counts as success, not as an error.
    EXPECT_EQ(empty.io_fclose(), 0);
}

}  // namespace
