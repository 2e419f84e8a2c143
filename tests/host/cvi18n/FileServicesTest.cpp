/*
 * Exercises file opening, status, folder listing and positioned reading on files made in a
 * temporary folder. pathOf() carries a std::filesystem path into a upath, and listAll() walks the
 * directory iterator into a set of names. The stream tests fill files with patternBytes(), so a
 * read from a wrong offset shows up as wrong bytes. Several of them reach below basic_ifstream to
 * its positioned_filebuf, which holds the buffer, the read end and the position that the stream
 * reports.
 */
#include <fl/filesystem/basic_ifstream.hpp>
#include <fl/filesystem/detail/positioned_file.hpp>
#include <fl/filesystem/directory_iterator.hpp>
#include <fl/filesystem/file_descriptor.hpp>
#include <fl/filesystem/file_status.hpp>
#include <fl/filesystem/fopen.hpp>
#include <fl/filesystem/invalid_operation_exception.hpp>
#include <fl/i18n/string_conversion.hpp>

#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

using fl::filesystem::upath;
using kestrel::testing::TempDir;

namespace {

// A byte that is not UTF-8 survives as U+DC00 plus its value, so E9 becomes U+DCE9. c_str() ends
// the text at a NUL, which is why the NUL test appends its own to the converted path.
upath pathOf(const std::filesystem::path& p) { return upath(fl::i18n::to_ustring(p.u8string().c_str()), true); }

std::set<std::u16string> listAll(const std::filesystem::path& folder)
{
    // The iterator stands on its first entry once built and closes after the last, so the entry is
    // read before each increment. The set makes the result independent of the order in which the
    // file system lists names.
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

TEST(FileServices, FopenTakesTheRuntimesTextAndBinaryModes)
{
    TempDir dir;
    // The rb case expects both carriage returns back, so the file must be written without any
    // translation of line ends.
    const auto file = dir.write("crlf.txt", "a\r\nb\r\n");
    const struct {
        const char* mode;
        std::string expected;
    } cases[] = {
        {"rb", "a\r\nb\r\n"},
#if defined(_WIN32)
        {"r", "a\nb\n"},  // the runtime's text mode reads CR LF as LF
#else
        {"r", "a\r\nb\r\n"},
#endif
    };
    for (const auto& c : cases) {
        std::FILE* f = fl::filesystem::fopen(pathOf(file), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        char buffer[16];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        // The buffer is not zeroed, so the string takes its length from the count that fread
        // returned.
        EXPECT_EQ(std::string(buffer, n), c.expected) << c.mode;
    }
}

TEST(FileServices, StatusTellsFoldersFromFilesAndMissingPaths)
{
    TempDir dir;
    dir.write("file", "x");
    using fl::filesystem::file_status;
    EXPECT_TRUE(file_status::is_directory(fl::filesystem::status(pathOf(dir.path()))));
    EXPECT_FALSE(file_status::is_directory(fl::filesystem::status(pathOf(dir / "file"))));
    // A missing path is an ordinary answer of status, whereas the path that cannot be examined in
    // the next test makes it raise.
    EXPECT_EQ(fl::filesystem::status(pathOf(dir / "missing")).type(), fl::filesystem::file_type::not_found);
}

TEST(FileServices, FolderTestAnswersFalseWhereStatusRaises)
{
    KESTREL_SKIP_ON_WINDOWS("Folder permissions");
    TempDir dir;
    dir.write("file", "x");
    // A component longer than any file system allows cannot be examined.
    const upath unexaminable = pathOf(dir / std::string(4096, 'n'));
    // Confirms the premise first: if status did not raise here, the false below would show no more
    // than the one for a missing file.
    ASSERT_THROW(fl::filesystem::status(unexaminable), std::filesystem::filesystem_error);
    EXPECT_FALSE(fl::filesystem::is_directory(unexaminable));
    EXPECT_TRUE(fl::filesystem::is_directory(pathOf(dir.path())));
    EXPECT_FALSE(fl::filesystem::is_directory(pathOf(dir / "file")));
    EXPECT_FALSE(fl::filesystem::is_directory(pathOf(dir / "missing")));
}

TEST(FileServices, DuplicateDescriptorOutlivesItsCFile)
{
    TempDir dir;
    std::FILE* original = fl::filesystem::fopen(pathOf(dir.write("data", "content")), "rb");
    ASSERT_NE(original, nullptr);
    const int duplicate = fl::filesystem::duplicate_descriptor(original);
    ASSERT_GE(duplicate, 0);
    // Closing the original first proves that the duplicate holds the file open by itself. Nothing
    // was read before, so the position that both share is still 0 and all seven bytes follow.
    std::fclose(original);
    // From here the C file owns the descriptor, and the fclose below closes it; a close_descriptor
    // as well would be a second close.
    std::FILE* again = fdopen(duplicate, "rb");
    ASSERT_NE(again, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, again), 7u);
    EXPECT_EQ(std::string(buffer), "content");
    std::fclose(again);

    EXPECT_EQ(fl::filesystem::duplicate_descriptor(nullptr), -1);
    // A duplicate of stdout is closed, so the test program keeps its own output. The second close
    // gives -1 as long as nothing opened in between has taken the same number.
    const int closing = fl::filesystem::duplicate_descriptor(stdout);
    ASSERT_GE(closing, 0);
    EXPECT_EQ(fl::filesystem::close_descriptor(closing), 0);
    EXPECT_EQ(fl::filesystem::close_descriptor(closing), -1);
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
    // POSIX lets a folder be opened for reading and fails at the first read, so the stream has to
    // refuse it at the open.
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
    // The file inside sub is absent from the expected names: the iterator lists one level and does
    // not descend.
    EXPECT_EQ(listAll(dir.path()), (std::set<std::u16string>{u"a.txt", u"b.txt", u"sub", u"empty"}));
    EXPECT_TRUE(listAll(dir / "empty").empty());
}

// Linux names are bytes: names that are not UTF-8 are listed without loss, so
// the listed name opens that very file and no other with a similar name.
TEST(FileServices, NamesThatAreNotUtf8AreListedAndOpenAgain)
{
    KESTREL_SKIP_ON_WINDOWS("File names that are not UTF-8");
    TempDir dir;
    dir.write("caf\xE9.txt", "e acute");
    dir.write("caf\xE8.txt", "e grave");
    dir.write("sub\xFF/inner", "inner");
    const std::set<std::u16string> listed = listAll(dir.path());
    // The names E9 and E8 must stay apart as U+DCE9 and U+DCE8; a common replacement character
    // would merge them into one entry of the set.
    ASSERT_EQ(listed, (std::set<std::u16string>{u"caf\xDCE9.txt", u"caf\xDCE8.txt", u"sub\xDCFF"}));
    const std::u16string folder = pathOf(dir.path()).string() + u"/";
    const std::pair<std::u16string, std::string> files[] = {{u"caf\xDCE9.txt", "e acute"},
                                                            {u"caf\xDCE8.txt", "e grave"},
                                                            {u"sub\xDCFF/inner", "inner"}};
    for (const auto& [name, content] : files) {
        // The path is built straight from the UTF-16 name, without pathOf(), so opening it depends
        // on U+DCE9 turning back into the byte E9.
        const upath file(folder + name, true);
        fl::filesystem::basic_ifstream<char> in(file, std::ios::binary);
        ASSERT_TRUE(in.is_open()) << fl::i18n::to_utf8(name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), content);
        std::FILE* f = fl::filesystem::fopen(file, "rb");
        ASSERT_NE(f, nullptr) << fl::i18n::to_utf8(name);
        char buffer[16] = {};
        // fread fills the buffer before the string constructor copies from it, whichever argument
        // is evaluated first, since the other is just the array's address.
        EXPECT_EQ(std::string(buffer, std::fread(buffer, 1, sizeof buffer, f)), content);
        std::fclose(f);
        EXPECT_EQ(fl::filesystem::status(file).type(), fl::filesystem::file_type::regular);
    }
    EXPECT_TRUE(fl::filesystem::is_directory(upath(folder + u"sub\xDCFF", true)));
    EXPECT_EQ(listAll(dir / "sub\xFF"), std::set<std::u16string>{u"inner"});
}

TEST(FileServices, DirectoryIteratorOnAnEmptyFolderIsClosedAndRefusesReads)
{
    TempDir dir;
    fl::filesystem::detail::upath_directory_iterator_impl it(pathOf(dir.path()).string(), 0);
    // An empty folder gives an iterator that is closed from the start, while a missing one makes
    // the constructor raise, as the next test checks.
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

namespace {

// Bytes whose value tells their offset, so any read can be checked.
std::string patternBytes(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // i * 7 alone would repeat every 256 bytes; the i / 251 term shifts the pattern. Offset 0
        // holds 0, and offset 256 holds (1792 + 1) & 0xFF = 1.
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

TEST(FileServices, IfstreamReadsAndSeeksAnywhere)
{
    TempDir dir;
    const std::string bytes = patternBytes(100000);
    fl::filesystem::basic_ifstream<char> in(pathOf(dir.write("data", bytes)), std::ios::binary);
    ASSERT_TRUE(in.is_open());
    // Offsets within the buffer, beyond it, backwards, and sizes on both sides
    // of the direct-read threshold.
    const struct {
        // The order matters, as each read starts from the buffer that the one before left: {600,
        // 100} goes back after a read that ended at 1537, {8191, 2} straddles 8192, and {99990,
        // 10} ends exactly at the end of the file.
        std::size_t offset, size;
    } reads[] = {{0, 1},     {1, 511},   {512, 512},   {1024, 513},  {600, 100},  {50000, 3000},
                 {49990, 20}, {8191, 2},  {99990, 10},  {0, 100000}, {70000, 9000}, {12, 8192}};
    for (const auto& r : reads) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(r.offset));
        std::string got(r.size, '\0');
        in.read(got.data(), static_cast<std::streamsize>(r.size));
        ASSERT_EQ(static_cast<std::size_t>(in.gcount()), r.size) << r.offset;
        EXPECT_EQ(got, bytes.substr(r.offset, r.size)) << r.offset << "+" << r.size;
        // The position must count bytes handed out, not bytes fetched ahead into the buffer: after
        // {49990, 20} it is 50010.
        EXPECT_EQ(static_cast<std::size_t>(in.tellg()), r.offset + r.size);
    }
    in.seekg(0, std::ios::end);
    EXPECT_EQ(static_cast<std::size_t>(in.tellg()), bytes.size());
    char c;
    // Seeking to the end is no failure in itself; the end shows when a byte is asked for.
    EXPECT_FALSE(in.get(c));
    EXPECT_TRUE(in.eof());
}

TEST(FileServices, IfstreamShortReadAtTheEndAndByteReads)
{
    TempDir dir;
    const std::string bytes = patternBytes(3000);
    fl::filesystem::basic_ifstream<char> in(pathOf(dir.write("data", bytes)), std::ios::binary);
    in.seekg(2000);
    std::string got(5000, '\0');
    in.read(got.data(), 5000);
    // 3000 bytes less the offset 2000 leave 1000. The short read sets the eof and fail bits, and
    // the stream would refuse the next seek without the clear.
    EXPECT_EQ(in.gcount(), 1000);
    EXPECT_EQ(got.substr(0, 1000), bytes.substr(2000));
    in.clear();
    in.seekg(10);
    std::streambuf& buffer = *in.rdbuf();
    for (std::size_t i = 10; i < 20; ++i) {
        // sbumpc returns the byte as an int from 0 to 255, so the expected char is made unsigned;
        // a byte from 0x80 up would otherwise compare as negative where char is signed.
        EXPECT_EQ(buffer.sbumpc(), static_cast<unsigned char>(bytes[i]));
    }
    EXPECT_GT(buffer.in_avail(), 0);
    in.ignore(5);
    // The loop consumed offsets 10 to 19 and ignore skipped 20 to 24, so the next byte is at 25;
    // sgetc looks at it without moving on.
    EXPECT_EQ(buffer.sgetc(), static_cast<unsigned char>(bytes[25]));
}

// Reads of every kind stop at the read end as at the end of the file, and
// buffered bytes past a new end are not given; open and close lift the end.
TEST(FileServices, ReadsStopAtTheReadEnd)
{
    TempDir dir;
    const std::string bytes = patternBytes(40000);
    const upath path = pathOf(dir.write("data", bytes));
    fl::filesystem::basic_ifstream<char> in(path, std::ios::binary);
    fl::filesystem::detail::positioned_filebuf& file = *in.rdbuf();
    const struct {
        // The expected count is the smallest of the size, end - offset and 40000 - offset, and not
        // below 0. {100, 20000, 10000} gives 10000 - 100 = 9900, an end of 4000 before offset 5000
        // gives 0, and with an end of 50000 the file itself stops the read after 10.
        std::size_t offset, size, end, expected;
    } reads[] = {{0, 300, 300, 300},      {0, 301, 300, 300},         {100, 20000, 30000, 20000},
                 {100, 20000, 10000, 9900}, {5000, 10, 5000, 0},       {5000, 10, 4000, 0},
                 {39990, 100, 50000, 10}};
    for (const auto& r : reads) {
        SCOPED_TRACE(testing::Message() << r.offset << "+" << r.size << " to " << r.end);
        file.set_read_end(static_cast<std::streamoff>(r.end));
        in.clear();
        in.seekg(static_cast<std::streamoff>(r.offset));
        std::string got(r.size, '\0');
        in.read(got.data(), static_cast<std::streamsize>(r.size));
        ASSERT_EQ(static_cast<std::size_t>(in.gcount()), r.expected);
        EXPECT_EQ(got.substr(0, r.expected), bytes.substr(r.offset, r.expected));
    }

    // Bytes buffered before a nearer end is set are cut at it.
    file.set_read_end(fl::filesystem::detail::positioned_filebuf::kNoReadEnd);
    in.clear();
    in.seekg(1000);
    ASSERT_EQ(in.get(), static_cast<unsigned char>(bytes[1000]));
    ASSERT_GT(file.in_avail(), 100);
    file.set_read_end(1100);
    // get moved the position to 1001, so 1100 - 1001 = 99 bytes remain, though more than 100 were
    // buffered a moment ago.
    EXPECT_EQ(file.in_avail(), 99);
    in.ignore(99);
    EXPECT_EQ(in.get(), EOF);
    // The new end lies behind the position 1100; after the seek to 1049 a single byte is left
    // before it.
    file.set_read_end(1050);
    in.clear();
    in.seekg(1049);
    EXPECT_EQ(in.get(), static_cast<unsigned char>(bytes[1049]));
    EXPECT_EQ(in.get(), EOF);

    in.close();
    in.clear();
    in.open(path, std::ios::binary);
    in.seekg(39000);
    std::string rest(5000, '\0');
    in.read(rest.data(), 5000);
    // The end of 1050 went away with the close and open: from 39000 the read runs to the end of
    // the file at 40000.
    EXPECT_EQ(in.gcount(), 1000);
}

// Threads reading one positioned file at once each get the bytes at their
// own offsets; a read past the end gives what there is and is no failure.
TEST(FileServices, PositionedFileServesReadsFromManyThreadsAtOnce)
{
    TempDir dir;
    const std::string bytes = patternBytes(300000);
    fl::filesystem::detail::positioned_file file;
    ASSERT_TRUE(file.open(pathOf(dir.write("data", bytes))));
    EXPECT_FALSE(file.open(pathOf(dir.path() / "data")));  // already open
    EXPECT_EQ(file.size(), static_cast<std::int64_t>(bytes.size()));
    constexpr int kThreads = 8;
    // Each thread counts its mismatches in its own element, so no lock is needed, and the
    // assertion stays on the main thread after the joins.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            std::string got(5000, '\0');
            for (std::size_t round = 0; round < 200; ++round) {
                // Spreads the reads over the file: thread 3 starts at 314187 % 300000 = 14187.
                // Offsets above 295000 have fewer than 5000 bytes left, so short reads occur among
                // the full ones.
                const std::size_t offset = (round * 7919 + static_cast<std::size_t>(t) * 104729) % bytes.size();
                bool failed = false;
                const std::size_t n = file.read_at(got.data(), got.size(), offset, &failed);
                const std::size_t expected = std::min(got.size(), bytes.size() - offset);
                if (n != expected || failed || got.compare(0, n, bytes, offset, n) != 0) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    bool failed = false;
    char byte = 0;
    EXPECT_EQ(file.read_at(&byte, 1, bytes.size() + 10, &failed), 0U);
    // The flag tells a read past the end from a real failure, as both could return 0 bytes.
    EXPECT_FALSE(failed);
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.close());
    EXPECT_EQ(file.read_at(&byte, 1, 0, &failed), 0U);
}

TEST(FileServices, PositionedFileRefusesFoldersAndMissingFiles)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    for (const char* name : {"folder", "missing"}) {
        fl::filesystem::detail::positioned_file file;
        EXPECT_FALSE(file.open(pathOf(dir / name))) << name;
        EXPECT_FALSE(file.is_open());
        EXPECT_EQ(file.size(), fl::filesystem::detail::positioned_file::kUnknownSize);
    }
}

// A larger buffer serves the same bytes from the same place; a size of 0 is refused.
TEST(FileServices, BufferSizeChangesKeepThePlace)
{
    TempDir dir;
    const std::string bytes = patternBytes(600000);
    fl::filesystem::basic_ifstream<char> in(pathOf(dir.write("data", bytes)), std::ios::binary);
    fl::filesystem::detail::positioned_filebuf& file = *in.rdbuf();
    in.seekg(7);
    ASSERT_EQ(in.get(), static_cast<unsigned char>(bytes[7]));
    EXPECT_FALSE(file.set_buffer_size(0));
    EXPECT_EQ(file.buffer_size(), fl::filesystem::detail::positioned_filebuf::kBufferSize);
    ASSERT_TRUE(file.set_buffer_size(256 * 1024));
    // The resize comes while bytes are buffered, and the position must still be 8, just after the
    // byte read at 7.
    EXPECT_EQ(static_cast<std::size_t>(in.tellg()), 8U);
    std::string got;
    // c is an int so that a byte of 0xFF is not taken for EOF.
    for (int c; (c = file.sbumpc()) != EOF;) {
        got += static_cast<char>(c);
        if (got.size() == 300000) {
            // At file offset 300008 the buffer shrinks from 256 KiB to 100 bytes; what was already
            // fetched must be neither lost nor given twice, or the final comparison fails.
            ASSERT_TRUE(file.set_buffer_size(100));
        }
    }
    EXPECT_EQ(got, bytes.substr(8));
}

TEST(FileServices, IfstreamOpensAgainAfterAFailureAndCloses)
{
    TempDir dir;
    fl::filesystem::basic_ifstream<char> in;
    in.open(pathOf(dir / "missing"));
    EXPECT_TRUE(in.fail());
    in.open(pathOf(dir.write("there", "x")));
    // No clear() comes between the two opens, so a successful open has to reset the fail bit that
    // the missing file left.
    EXPECT_TRUE(in.good());
    EXPECT_TRUE(in.is_open());
    in.close();
    EXPECT_FALSE(in.is_open());
    EXPECT_TRUE(in.good());
    in.close();
    // Closing a stream that is no longer open counts as a failure, unlike the first close.
    EXPECT_TRUE(in.fail());
}

}  // namespace

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// FIFOs and /dev/zero are POSIX files.
#if !defined(_WIN32)
TEST(FileServices, IfstreamRefusesFilesWithoutAnEnd)
{
    TempDir dir;
    const auto fifo = dir / "pipe";
    // Nothing opens the pipe for writing, so an ordinary blocking open for reading would wait
    // without end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fl::filesystem::basic_ifstream<char> fromFifo(pathOf(fifo), std::ios::binary);  // must not block
    EXPECT_FALSE(fromFifo.is_open());
    EXPECT_TRUE(fromFifo.fail());
    // The device opens and reads without error but has no last byte, so it must be refused for its
    // kind.
    fl::filesystem::basic_ifstream<char> fromDevice(upath(u"/dev/zero", true), std::ios::binary);
    EXPECT_FALSE(fromDevice.is_open());
}
#endif

TEST(FileServices, TextsHoldingNulNameNoFile)
{
    TempDir dir;
    dir.write("a", "content");
    // The file a exists, so a path cut at the NUL would open it and the checks below would fail.
    // The NUL is added as a counted string because a literal would end there.
    const std::u16string text = pathOf(dir / "a").string() + std::u16string(1, u'\0') + u"b";
    const upath withNul(text, true);
    EXPECT_EQ(fl::filesystem::fopen(withNul, "rb"), nullptr);
    fl::filesystem::basic_ifstream<char> in(withNul, std::ios::binary);
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(fl::filesystem::status(withNul).type(), fl::filesystem::file_type::not_found);
    const std::u16string folder = pathOf(dir.path()).string() + std::u16string(1, u'\0');
    // The folder without its trailing NUL exists, so the exception shows that the text was not
    // cut. The iterator raises here, where status answers not_found.
    EXPECT_THROW(fl::filesystem::detail::upath_directory_iterator_impl(folder, 0), std::filesystem::filesystem_error);
}

}  // namespace
