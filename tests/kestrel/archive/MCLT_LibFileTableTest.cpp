/*
 * Drives the descriptor table through its public calls. Ids count from 1 and 0 reports a full
 * table; the lowest free slot is taken first, and the table grows as entries are opened. Each test
 * builds its own table, so the expected ids follow from the calls made in that test alone.
 */
#include <kestrel/archive/MCLT_LibFileTable.hpp>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t kAllOnes = UINT64_MAX;
// Equals 40 * 2^9 - 1: nine doublings of 40 slots give 20480, and 0 is not an id.
constexpr std::int32_t kMostOpen = 20479;

TEST(MCLT_LibFileTable, FirstEntryIsOneAndCarriesItsExtent)
{
    MCLT_LibFileTable table;
    EXPECT_EQ(table.NumOpenFiles(), 0);
    const std::int32_t id = table.OpenFileEntry(0x100000200, 0x100000264);
    ASSERT_EQ(id, 1);
    EXPECT_TRUE(table.FileExists(id));
    EXPECT_EQ(table.GetFileStart(id), 0x100000200u);
    EXPECT_EQ(table.GetFileEnd(id), 0x100000264u);
    EXPECT_EQ(table.GetFileLength(id), 0x64u);
    EXPECT_EQ(table.GetFilePos(id), 0u);
    EXPECT_EQ(table.NumOpenFiles(), 1);
}

TEST(MCLT_LibFileTable, LowestFreeSlotIsReused)
{
    MCLT_LibFileTable table;
    ASSERT_EQ(table.OpenFileEntry(0, 1), 1);
    ASSERT_EQ(table.OpenFileEntry(0, 2), 2);
    ASSERT_EQ(table.OpenFileEntry(0, 3), 3);
    EXPECT_EQ(table.CloseFileEntry(1), 0);
    EXPECT_EQ(table.CloseFileEntry(2), 0);
    EXPECT_EQ(table.OpenFileEntry(0, 4), 1);
    EXPECT_EQ(table.OpenFileEntry(0, 5), 2);
    // Slots 1 and 2 are taken again and 3 is still open, so 4 comes next.
    EXPECT_EQ(table.OpenFileEntry(0, 6), 4);
    EXPECT_EQ(table.NumOpenFiles(), 4);
}

TEST(MCLT_LibFileTable, ReopenedSlotStartsAtPositionZero)
{
    MCLT_LibFileTable table;
    const std::int32_t id = table.OpenFileEntry(10, 20);
    // A position left behind by this entry would show as 5 after the reopening.
    table.SetFilePos(id, 5);
    ASSERT_EQ(table.CloseFileEntry(id), 0);
    ASSERT_EQ(table.OpenFileEntry(30, 50), id);
    EXPECT_EQ(table.GetFilePos(id), 0u);
    EXPECT_EQ(table.GetFileLength(id), 20u);
}

TEST(MCLT_LibFileTable, InvalidIdsAreRefusedEverywhere)
{
    MCLT_LibFileTable table;
    const std::int32_t open = table.OpenFileEntry(100, 110);
    const std::int32_t closed = table.OpenFileEntry(200, 210);
    ASSERT_EQ(table.CloseFileEntry(closed), 0);
    // The list holds a stale id, the two ids around the first table's end and both extremes of the
    // type.
    for (const std::int32_t id : {0, -1, closed, 40, 41, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(table.CloseFileEntry(id), 1);
        EXPECT_FALSE(table.FileExists(id));
        EXPECT_EQ(table.GetFileStart(id), kAllOnes);
        EXPECT_EQ(table.GetFileEnd(id), kAllOnes);
        EXPECT_EQ(table.GetFileLength(id), kAllOnes);
        EXPECT_EQ(table.GetFilePos(id), kAllOnes);
        table.SetFilePos(id, 3);
        table.AdjustFilePos(id, 3);
    }
    // The loop sees no result from the two setters, so the open entry's unchanged position has to
    // show that they did nothing.
    EXPECT_EQ(table.GetFilePos(open), 0u);
    EXPECT_EQ(table.NumOpenFiles(), 1);
}

TEST(MCLT_LibFileTable, PositionIsSetWithoutRangeCheckAndAdjustedWithWrapAround)
{
    MCLT_LibFileTable table;
    const std::int32_t id = table.OpenFileEntry(0, 10);
    table.SetFilePos(id, 1000);
    EXPECT_EQ(table.GetFilePos(id), 1000u);
    table.AdjustFilePos(id, 24);
    EXPECT_EQ(table.GetFilePos(id), 1024u);
    // Adding 2^64 - 1024 to 1024 wraps to 0, which is how an unsigned offset moves backwards.
    table.AdjustFilePos(id, static_cast<std::uint64_t>(-1024));
    EXPECT_EQ(table.GetFilePos(id), 0u);
}

TEST(MCLT_LibFileTable, FortiethEntryDoublesTheTableTo80)
{
    MCLT_LibFileTable table;
    for (std::int32_t expected = 1; expected <= 39; ++expected) {
        ASSERT_EQ(table.OpenFileEntry(0, 0), expected);
    }
    EXPECT_EQ(table.OpenFileEntry(0, 0), 40);
    EXPECT_EQ(table.NumOpenFiles(), 40);
    // Slots 41 to 79 now exist; the earlier entries survived the move.
    for (std::int32_t expected = 41; expected <= 79; ++expected) {
        ASSERT_EQ(table.OpenFileEntry(expected, expected + 1), expected);
    }
    EXPECT_TRUE(table.FileExists(1));
    EXPECT_EQ(table.GetFileStart(79), 79u);
    EXPECT_EQ(table.OpenFileEntry(0, 0), 80);
}

TEST(MCLT_LibFileTable, AtMost20479EntriesAreOpenAtOnce)
{
    MCLT_LibFileTable table;
    for (std::int32_t expected = 1; expected <= kMostOpen; ++expected) {
        ASSERT_EQ(table.OpenFileEntry(0, 1), expected);
    }
    EXPECT_EQ(table.NumOpenFiles(), kMostOpen);
    EXPECT_EQ(table.OpenFileEntry(0, 1), 0);
    EXPECT_EQ(table.NumOpenFiles(), kMostOpen);
    EXPECT_FALSE(table.FileExists(kMostOpen + 1));

    // With the table full, 1234 becomes the one free slot and must be the next id.
    ASSERT_EQ(table.CloseFileEntry(1234), 0);
    EXPECT_EQ(table.OpenFileEntry(0, 1), 1234);
    EXPECT_EQ(table.OpenFileEntry(0, 1), 0);
}

TEST(MCLT_LibFileTable, CloseAllFreesEverySlot)
{
    MCLT_LibFileTable table;
    // Going past 40 makes the table grow first, so closing has to reach the added slots too.
    for (int i = 0; i < 45; ++i) {
        table.OpenFileEntry(0, 1);
    }
    table.CloseAllFileEntries();
    EXPECT_EQ(table.NumOpenFiles(), 0);
    EXPECT_FALSE(table.FileExists(1));
    EXPECT_FALSE(table.FileExists(45));
    EXPECT_EQ(table.OpenFileEntry(0, 1), 1);
    EXPECT_EQ(table.NumOpenFiles(), 1);
}

}  // namespace
