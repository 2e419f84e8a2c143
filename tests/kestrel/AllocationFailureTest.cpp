// Allocations that report exhaustion by a null result, made to fail on demand:
// this program replaces the non-throwing operator new, which the library's
// converters, archive table entries, adapter stream and archive descriptor
// readers (over-aligned, so by the aligned form) are allocated with.

#include <kestrel/adapter/MTlibraryStream.hpp>
#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/MCLT_TarFileCache.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include "locate/ArchiveFixture.hpp"
#include "streams/StreamTestSupport.hpp"
#include "TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace {

// Shared by the three operators below, so whichever form is called next uses up a failure. At 0
// they allocate as usual.
std::atomic<int> failingNothrowAllocations{0};

// Makes the next `count` non-throwing allocations fail while it lives.
class FailNothrowAllocations {
public:
    // Sets the count and does not add to it, so two of these must not overlap: the end of either
    // one clears the failures of both.
    explicit FailNothrowAllocations(int count) { failingNothrowAllocations = count; }
    // Failures not used up are dropped here, so they cannot hit a later allocation.
    ~FailNothrowAllocations() { failingNothrowAllocations = 0; }
};

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (failingNothrowAllocations > 0) {
        --failingNothrowAllocations;
        return nullptr;
    }
    // Forwarding to the throwing form keeps the memory releasable by the ordinary operator delete.
    // The exception must be caught, since one leaving a noexcept function ends the program.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (failingNothrowAllocations > 0) {
        --failingNothrowAllocations;
        return nullptr;
    }
    try {
        // The array form goes to the array form, so that it pairs with delete[].
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

// The language picks this overload for types aligned beyond the default; without it their
// allocations would pass the counter by.
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    if (failingNothrowAllocations > 0) {
        --failingNothrowAllocations;
        return nullptr;
    }
    try {
        return ::operator new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

using kestrel::testing::pathOf;
using kestrel::testing::TempDir;

namespace {

TEST(AllocationFailure, StreamWithoutConvertersReadsAsAtItsEndAndRefusesTextWrites)
{
    KESTREL_SKIP_ON_WINDOWS("Replacing operator new for the library (a DLL keeps its own)");
    TempDir dir;
    const auto file = dir.write("text", "line one\nline two\n");
    std::unique_ptr<MCTT_iostream> stream;
    {
        // The inner block ends the failures before the stream is used, so what follows tests the
        // state left behind and not further failed allocations.
        FailNothrowAllocations failing(2);  // the decoder, then the encoder
        stream = std::make_unique<MCTT_iostream>("UTF-8");
    }
    ASSERT_EQ(stream->io_fopen(pathOf(file), "rb"), 1);
    // Text reads look like the end of the file although the file has bytes, as the byte read below
    // shows.
    EXPECT_EQ(stream->io_fgets(), u"");
    EXPECT_EQ(stream->io_fgetc(), -1);
    char bytes[4] = {};
    EXPECT_EQ(stream->io_fread(bytes, 1, 4), 4u);  // byte reading needs no converter
    stream->io_fclose();

    stream->SetFile(std::fopen((dir / "out").string().c_str(), "wb"));
    // UTF-16 text would have to be encoded and is refused, while narrow text goes out as it is.
    // The file must then hold the narrow text alone, with nothing of the refused write.
    EXPECT_EQ(stream->io_fputs(kestrel::ustring(u"text")), -1);
    EXPECT_GE(stream->io_fputs("narrow"), 0);
    stream->io_fclose();
    EXPECT_EQ(kestrel::testing::readFile(dir / "out"), "narrow");

    // A string source works without converters. The result 5 is the length of " more", which is
    // added behind the unread text.
    stream->SetString(u"queued");
    EXPECT_EQ(stream->io_fputs(kestrel::ustring(u" more")), 5);
    EXPECT_EQ(stream->io_fgets(), u"queued more");

    stream->SetEncoding("UTF-8");  // new converters this time
    ASSERT_EQ(stream->io_fopen(pathOf(file), "rb"), 1);
    EXPECT_EQ(stream->io_fgets(), u"line one\n");
    stream->io_fclose();
}

TEST(AllocationFailure, AdapterWithoutAStream)
{
    KESTREL_SKIP_ON_WINDOWS("Replacing operator new for the library (a DLL keeps its own)");
    std::unique_ptr<MTlibraryStream> adapter;
    {
        FailNothrowAllocations failing(1);
        // make_unique allocates the adapter itself with the throwing operator, so the single
        // failure falls on the allocation made inside it.
        adapter = std::make_unique<MTlibraryStream>();
    }
    EXPECT_EQ(adapter->status(), -2);
    TempDir dir;
    EXPECT_EQ(adapter->open(pathOf(dir.write("f", "x"))), -2);
    uint64_t delivered = 77;
    char c;
    EXPECT_EQ(adapter->read(&c, 1, delivered), -2);
    // A read without a stream leaves the count untouched, so a caller has to look at the result
    // before using it.
    EXPECT_EQ(delivered, 77u);
    EXPECT_EQ(adapter->flush(), -2);
    EXPECT_EQ(adapter->rewind(), -2);
    EXPECT_EQ(adapter->close(), -2);
    EXPECT_TRUE(adapter->eom());
    EXPECT_EQ(adapter->length(), 0u);
    uint64_t written = 0;
    // Refused with -1 and not -2, the same answer an adapter that has a stream gives.
    EXPECT_EQ(adapter->write("x", 1, written), -1);
    EXPECT_EQ(adapter->copy(nullptr), -1);
    MTlibraryStream copy(*adapter);
    EXPECT_EQ(copy.status(), -1);  // the copy took the last status
}

TEST(AllocationFailure, ArchiveThatCannotBeAllocatedIsNotStored)
{
    KESTREL_SKIP_ON_WINDOWS("Replacing operator new for the library (a DLL keeps its own)");
    kestrel::testing::ArchiveFixture fx;
    MCLT_TarFileCache& table = MCLT_TarFileCache::instance();
    // The table is one instance for the whole process and may already hold archives, so the count
    // is compared with its earlier value and not with 0.
    const int32_t before = table.count();
    {
        FailNothrowAllocations failing(1);
        EXPECT_EQ(table.GetTarFile(pathOf(fx.archive)), nullptr);
    }
    EXPECT_EQ(table.count(), before);
    // The failure is not remembered: the same path is found once memory is there.
    EXPECT_NE(table.GetTarFile(pathOf(fx.archive)), nullptr);
}

}  // namespace

namespace {

TEST(AllocationFailure, ArchiveWithoutDescriptorSlotsSaysSo)
{
    kestrel::testing::ArchiveFixture fx;
    MCTT_TarFile archive;
    // Opened before the failure is armed, so that the failure meets the first lfopen and not the
    // opening of the archive.
    ASSERT_EQ(archive.Open(pathOf(fx.archive)), 0);
    {
        FailNothrowAllocations failing(1);  // the readers of the first descriptors
        // 0 means no file was opened; the first id given out is 1.
        EXPECT_EQ(archive.lfopen(u"top.txt", "rb"), 0);
    }
    EXPECT_STREQ(archive.GetLastError(), "too many open library files.");
    EXPECT_EQ(archive.NumFilesOpen(), 0);
    // The id refused is free again, and memory once there serves.
    EXPECT_EQ(archive.lfopen(u"top.txt", "rb"), 1);
}

}  // namespace
