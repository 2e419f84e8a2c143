#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/codecvt_ustring_to_string.hpp>
#include <fl/i18n/stream_codecvt_string_to_ustring.hpp>
#include <fl/i18n/string_conversion.hpp>

#include "StreamTestSupport.hpp"
#include "../archive/TarBuilder.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using kestrel::testing::ProbeStream;
using kestrel::testing::readAllLines;
using kestrel::testing::TempDir;

namespace {

// Opens bytes written to a temporary file as a C-file stream.
class FileText {
public:
    FileText(const std::string& bytes, const std::string& encoding = "UTF-8") : stream(encoding)
    {
        stream.SetFile(std::fopen(dir.write("text", bytes).string().c_str(), "rb"));
    }
    ~FileText() { stream.io_fclose(); }

    TempDir dir;
    ProbeStream stream;
};

// Each case's file gives exactly its lines, then empty lines and -1 for good,
// through both forms of io_fgets; the form that fills the caller's text gets
// one text for every case, so each line must replace what the last one left.
TEST(LineReading, LinesEndAfterTheirLineFeedAndTheEndGivesNothing)
{
    const std::size_t kVeryLong = 5 * 1024 * 1024;
    const struct {
        const char* name;
        std::string bytes;
        std::vector<kestrel::ustring> lines;
        const char* encoding;
    } cases[] = {
        {"empty file", "", {}, "UTF-8"},
        {"carriage return stays in the line", "a\r\nb", {u"a\r\n", u"b"}, "UTF-8"},
        {"empty lines are a lone line feed", "\n\nx\n", {u"\n", u"\n", u"x\n"}, "UTF-8"},
        {"long line without line feed spans refills", std::string(3000, 'k'), {kestrel::ustring(3000, u'k')}, "UTF-8"},
        {"very long line arrives whole", std::string(kVeryLong, 'w') + "\nend",
         {kestrel::ustring(kVeryLong, u'w') + u"\n", u"end"}, "UTF-8"},
        {"sequence cut by the end of the file becomes U+FFFD", std::string(1023, 'a') + "\xC3",
         {kestrel::ustring(1023, u'a') + u"\uFFFD"}, "UTF-8"},
        // The last refill came while decoded text was still queued, so the
        // decoder was not told the input had ended and kept the cut sequence:
        // it still arrives, as U+FFFD, before the end is reported.
        {"cut sequence left behind queued text arrives before the end",
         std::string(1020, 'a') + "\nxy" + "def\n\xC3",
         {kestrel::ustring(1020, u'a') + u"\n", u"xydef\n", u"\uFFFD"}, "UTF-8"},
        {"zeros between characters and at the end stay", std::string("a\0b\0", 4), {kestrel::ustring(u"a\0b\0", 4)},
         "ISO-8859-1"},
    };
    kestrel::ustring reused = u"a longer text left from before, which each line replaces";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileText t(c.bytes, c.encoding);
        FileText intoLine(c.bytes, c.encoding);
        for (const kestrel::ustring& line : c.lines) {
            ASSERT_EQ(t.stream.io_fgets(), line);
            ASSERT_TRUE(intoLine.stream.io_fgets(reused));
            ASSERT_EQ(reused, line);
        }
        EXPECT_EQ(t.stream.io_fgets(), u"");
        EXPECT_EQ(t.stream.io_fgets(), u"");
        EXPECT_EQ(t.stream.io_fgetc(), -1);
        EXPECT_FALSE(intoLine.stream.io_fgets(reused));
        EXPECT_EQ(reused, u"");
        EXPECT_FALSE(intoLine.stream.io_fgets(reused));
    }
}

// The bytes decoded at one go, as the input's end: what reading a stream in
// chunks and lines must give in total.
kestrel::ustring decodeWhole(const std::string& bytes, const std::string& encoding)
{
    const fl::i18n::stream_codecvt_string_to_ustring decoder(encoding, true);
    kestrel::ustring text(2 * bytes.size() + 16, u'\0');
    char16_t* to = &text[0];
    const char* from = bytes.data();
    decoder.convert(&to, &text[0] + text.size(), &from, bytes.data() + bytes.size(), true);
    text.resize(static_cast<std::size_t>(to - text.data()));
    return text;
}

// Lines of lengths about the 1024-byte chunk, the queue's 1024-unit listing
// window and its 64-unit masks, each made of the pieces given in turn, so
// that line feeds, characters of several bytes and invalid bytes fall on
// every side of those edges.
std::string linesOfPieces(const std::vector<std::string>& pieces)
{
    const std::size_t lengths[] = {0, 1, 2, 3, 62, 63, 64, 65, 500, 1020, 1021, 1022, 1023, 1024,
                                   1025, 1026, 2047, 2048, 2049, 3000, 1, 0, 5000, 2};
    std::string bytes;
    std::size_t next = 0;
    for (const std::size_t length : lengths) {
        const std::size_t start = bytes.size();
        while (bytes.size() - start < length) {
            bytes += pieces[next++ % pieces.size()];
        }
        bytes += pieces.back();  // each table's line end
    }
    return bytes + pieces[0] + pieces[1];  // a last line without a line feed
}

// Reads a stream to its end by lines, taking the first units of every
// fifth line with io_fgetc first, and checks that each piece io_fgets gives
// ends at the first line feed; gives the text read.
kestrel::ustring readByLinesAndUnits(MCTT_iostream& stream)
{
    kestrel::ustring all;
    kestrel::ustring line = u"a longer text left from before, which each line replaces";
    for (int count = 0;; ++count) {
        if (count % 5 == 3) {
            for (int i = 0; i < count % 4; ++i) {
                const int unit = stream.io_fgetc();
                if (unit == -1) {
                    break;
                }
                all += static_cast<char16_t>(unit);
            }
        }
        if (!stream.io_fgets(line)) {
            EXPECT_TRUE(line.empty());
            break;
        }
        const std::size_t feed = line.find(u'\n');
        EXPECT_TRUE(feed == kestrel::ustring::npos || feed + 1 == line.size()) << "a line ends at its first line feed";
        all += line;
    }
    return all;
}

TEST(LineReading, LinesOverChunkEdgesGiveTheWholeTextDecoded)
{
    const auto utf16le = [](std::u16string units) {
        std::string bytes;
        for (const char16_t unit : units) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        return bytes;
    };
    const struct {
        const char* encoding;
        std::vector<std::string> pieces;  // the last one ends each line
    } cases[] = {
        {"UTF-8", {"a", "\xC3\xA9", "b", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "cd", "\n"}},
        {"UTF-8", {"xyz", "\xE6\x97\xA5", "\xFF", "\xE2\x82", "q", "\xF0\x9F\x98\x80", "\r\n"}},
        {"UTF-8", {"plain ascii ", "text\t", "\n"}},
        {"ISO-8859-1", {"a", "\xE9", "\x85", "\xFF", "\x0D", "\n"}},
        {"UTF-16LE", {utf16le(u"a"), utf16le(u"\u0A0A"), utf16le(u"\U0001F600"), utf16le(u"\u0A00"), utf16le(u"\n")}},
        {"Shift_JIS", {"\x82\xA0", "k", "\x93\xFA", "\x96\x7B", "\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string bytes = linesOfPieces(c.pieces);
        FileText t(bytes, c.encoding);
        EXPECT_TRUE(readByLinesAndUnits(t.stream) == decodeWhole(bytes, c.encoding));
        EXPECT_TRUE(t.stream.io_feof());
    }
}

// A string stream's text is the queue itself: text written while lines are
// still being read joins their end, and a line it completes arrives whole.
TEST(LineReading, TextWrittenToAStringStreamBetweenLinesIsReadOn)
{
    kestrel::ustring written;
    MCTT_iostream s;
    s.SetString(u"");
    kestrel::ustring read;
    kestrel::ustring line;
    for (std::size_t round = 0; round < 200; ++round) {
        const kestrel::ustring part = kestrel::ustring(round * 37 % 1500, u'w') + (round % 3 == 0 ? u"" : u"\n") +
                                      kestrel::ustring(round % 7, u'v');
        s.io_fputs(part);
        written += part;
        if (s.io_fgets(line)) {
            read += line;
        }
    }
    while (s.io_fgets(line)) {
        read += line;
    }
    EXPECT_TRUE(read == written);
    EXPECT_TRUE(s.io_feof());
}

// Streams exchanged in the middle of their lines go on each with the
// other's text, from where it stood.
TEST(LineReading, StreamsExchangedBetweenLinesGoOnWithEachOthersLines)
{
    std::string first;
    std::string second;
    for (int i = 0; i < 400; ++i) {
        first += std::string(static_cast<std::size_t>(i * 13 % 300), 'f') + "\n";
        second += std::string(static_cast<std::size_t>(i * 29 % 700), 's') + "\xC3\xA9\n";
    }
    FileText a(first);
    FileText b(second);
    kestrel::ustring fromFirst;
    kestrel::ustring fromSecond;
    kestrel::ustring line;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(a.stream.io_fgets(line));
        fromFirst += line;
        ASSERT_TRUE(b.stream.io_fgets(line));
        fromSecond += line;
    }
    swap(a.stream, b.stream);
    while (b.stream.io_fgets(line)) {
        fromFirst += line;
    }
    while (a.stream.io_fgets(line)) {
        fromSecond += line;
    }
    EXPECT_TRUE(fromFirst == decodeWhole(first, "UTF-8"));
    EXPECT_TRUE(fromSecond == decodeWhole(second, "UTF-8"));
}

// A refill whose bytes decode to more units than there are bytes (SCSU's one
// byte for a character of a window over the emoji, a surrogate pair) fills
// the first output room and must be given more.
TEST(Refill, BytesThatMakeTwoUnitsEachArriveWhole)
{
    kestrel::ustring text;
    for (int i = 0; i < 3000; ++i) {
        text += static_cast<char16_t>(0xD83D);
        text += static_cast<char16_t>(0xDE00 + i % 64);
        if (i % 90 == 89) {
            text += u'\n';
        }
    }
    std::string bytes;
    try {
        bytes = fl::i18n::to_string(text, fl::i18n::codecvt_ustring_to_string("SCSU", true));
    } catch (const std::invalid_argument&) {
        GTEST_SKIP() << "no SCSU converter on this platform";
    }
    ASSERT_LT(bytes.size(), text.size());
    FileText t(bytes, "SCSU");
    EXPECT_TRUE(readAllLines(t.stream) == text);
}

TEST(Refill, CharacterCutAtTheChunkBoundaryArrivesWholeAndOnce)
{
    const std::string bytes = std::string(1023, 'a') + "\xC3\xA9" + "z";
    FileText t(bytes);
    EXPECT_TRUE(t.stream.readMore());
    EXPECT_EQ(t.stream.GetString(), u"");  // not a string stream
    kestrel::ustring all = readAllLines(t.stream);
    EXPECT_EQ(all, kestrel::ustring(1023, u'a') + u"\u00E9z");
}

TEST(Refill, FirstRefillKeepsTheCutByteForTheSecond)
{
    const std::string bytes = std::string(1023, 'a') + "\xC3\xA9";
    FileText t(bytes);
    EXPECT_TRUE(t.stream.readMore());
    EXPECT_EQ(t.stream.io_flength(), 1025);
    int count = 0;
    while (!t.stream.io_feof() && count < 1023) {
        EXPECT_EQ(t.stream.io_fgetc(), 'a');
        ++count;
    }
    EXPECT_EQ(count, 1023);
    EXPECT_EQ(t.stream.io_fgetc(), 0xE9);
    EXPECT_EQ(t.stream.io_fgetc(), -1);
}

TEST(Refill, CutSequenceAtTheEndReachesCharacterReadingToo)
{
    FileText t(std::string(1024, 'b') + "\xE2\x82");
    int units = 0;
    int last = 0;
    for (int c = t.stream.io_fgetc(); c != -1; c = t.stream.io_fgetc()) {
        last = c;
        ++units;
    }
    EXPECT_EQ(units, 1025);
    EXPECT_EQ(last, 0xFFFD);
}

// The text as bytes of the encoding; only the three the table uses.
std::string Encoded(const kestrel::ustring& text, const std::string& encoding)
{
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        if (encoding == "UTF-16LE") {
            bytes += static_cast<char>(unit >> 8);
        }
    }
    return bytes;
}

struct NulSource {
    const char* what;
    // The path to open for the case's bytes, written into dir under name.
    std::filesystem::path (*write)(const TempDir& dir, const std::string& name, const std::string& bytes);
};

const NulSource kNulSources[] = {
    {"C file", [](const TempDir& dir, const std::string& name, const std::string& bytes) {
         return dir.write(name, bytes);
     }},
    {"gzip file", [](const TempDir& dir, const std::string& name, const std::string& bytes) {
         const std::filesystem::path file = dir / (name + ".gz");
         kestrel::testing::writeGzip(file, bytes);
         return file;
     }},
    {"archive member", [](const TempDir& dir, const std::string& name, const std::string& bytes) {
         // One archive per case: the member is padded with zero bytes, which are not its content.
         const std::filesystem::path archive =
             dir.write(name + ".tar", kestrel::testing::TarBuilder().Member("m", bytes).End().Bytes());
         return std::filesystem::path(archive.string() + "#m");
     }},
};

// Runs of U+0000 around the 1024-byte chunk boundary read back exactly, by
// characters and by lines, and the end comes only after the last of them.
TEST(Refill, NulCharactersAreTextLikeAnyOther)
{
    const std::size_t positions[] = {0, 1, 511, 512, 1022, 1023, 1024, 1025};
    const std::size_t lengths[] = {1, 3, 1024, 1025};
    TempDir dir;
    int made = 0;
    for (const NulSource& source : kNulSources) {
        for (const char* encoding : {"UTF-8", "ISO-8859-1", "UTF-16LE"}) {
            for (const std::size_t at : positions) {
                for (const std::size_t length : lengths) {
                    for (const bool last : {false, true}) {
                        SCOPED_TRACE(testing::Message() << source.what << ", " << encoding << ": " << length
                                                        << " NULs at " << at << (last ? " ending the text" : ""));
                        kestrel::ustring text = kestrel::ustring(at, u'x') + kestrel::ustring(length, u'\0');
                        if (!last) {
                            text += u"abc\n";
                        }
                        const std::filesystem::path file =
                            source.write(dir, "case" + std::to_string(++made), Encoded(text, encoding));
                        MCTT_iostream byChars(encoding);
                        ASSERT_EQ(byChars.io_fopen(kestrel::testing::pathOf(file), "rb"), 1);
                        kestrel::ustring read;
                        for (int c = byChars.io_fgetc(); c != -1; c = byChars.io_fgetc()) {
                            read += static_cast<char16_t>(c);
                        }
                        EXPECT_TRUE(read == text) << read.size() << " units read of " << text.size();
                        EXPECT_TRUE(byChars.io_feof());
                        byChars.io_fclose();

                        MCTT_iostream byLines(encoding);
                        ASSERT_EQ(byLines.io_fopen(kestrel::testing::pathOf(file), "rb"), 1);
                        EXPECT_TRUE(readAllLines(byLines) == text);
                        byLines.io_fclose();
                    }
                }
            }
        }
    }
}

TEST(Refill, StringAndClosedStreamsNeverRefill)
{
    ProbeStream text;
    text.SetString(u"x");
    EXPECT_FALSE(text.readMore());
    ProbeStream closed;
    EXPECT_FALSE(closed.readMore());
    EXPECT_EQ(closed.io_fgetc(), -1);
    EXPECT_EQ(closed.io_fgets(), u"");
}

TEST(Decoding, EncodingsDecodeWholeFiles)
{
    const struct {
        const char* encoding;
        std::string bytes;
        kestrel::ustring text;
    } cases[] = {
        {"ISO-8859-1", "caf\xE9\n\xFC", u"caf\u00E9\n\u00FC"},
        {"Shift_JIS", "\x93\xFA\x96\x7B\n", u"\u65E5\u672C\n"},
        {"UTF-16LE", std::string("a\0\n\0b\0", 6), u"a\nb"},
        {"", "\xE2\x82\xAC\n", u"\u20AC\n"},
    };
    for (const auto& c : cases) {
        FileText t(c.bytes, c.encoding);
        EXPECT_EQ(readAllLines(t.stream), c.text) << c.encoding;
    }
}

TEST(Decoding, SetEncodingBetweenLinesAppliesToWhatIsNotYetDecoded)
{
    // Only bytes decoded after the change see the new encoding. The first line
    // fills the first chunk exactly, so the second line is read afterwards.
    std::string bytes(1023, 'x');
    bytes += "\n\xE9\n";
    FileText t(bytes, "UTF-8");
    EXPECT_EQ(t.stream.io_fgets().size(), 1024u);
    t.stream.SetEncoding("ISO-8859-1");
    EXPECT_EQ(t.stream.io_fgets(), u"\u00E9\n");

    FileText early("one\n\xE9\n", "UTF-8");
    EXPECT_EQ(early.stream.io_fgets(), u"one\n");
    early.stream.SetEncoding("ISO-8859-1");
    EXPECT_EQ(early.stream.io_fgets(), u"\uFFFD\n");  // decoded before the change
}

TEST(StringStream, IsAFirstInFirstOutQueue)
{
    MCTT_iostream s;
    s.SetString(u"one\ntwo\n");
    EXPECT_EQ(s.io_fgets(), u"one\n");
    EXPECT_EQ(s.GetString(), u"two\n");
    EXPECT_EQ(s.io_fgets(), u"two\n");
    EXPECT_EQ(s.io_fgets(), u"");
    EXPECT_EQ(s.io_fgetc(), -1);

    s.SetString(u"abc");
    EXPECT_EQ(s.io_fgetc(), 'a');
    s.io_fputs(kestrel::ustring(u"def"));
    EXPECT_EQ(s.GetString(), u"bcdef");
    EXPECT_EQ(s.io_fgets(), u"bcdef");
}

TEST(StringStream, CharacterReadingGivesUnitsAsNonNegativeValues)
{
    MCTT_iostream s;
    s.SetString(kestrel::ustring(u"\uFFFF\u0000\U0001F600", 4));
    EXPECT_EQ(s.io_fgetc(), 0xFFFF);
    EXPECT_EQ(s.io_fgetc(), 0);
    EXPECT_EQ(s.io_fgetc(), 0xD83D);
    EXPECT_EQ(s.io_fgetc(), 0xDE00);
    EXPECT_EQ(s.io_fgetc(), -1);
}

}  // namespace
