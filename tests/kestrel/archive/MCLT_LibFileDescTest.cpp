/*
 * Pins down the slot record as a plain value: a default slot is closed with its numbers at zero,
 * and copy and move assignment carry all five compared fields over, as seen through one helper
 * that compares field by field.
 */
#include <kestrel/archive/MCLT_LibFileDesc.hpp>

#include <gtest/gtest.h>

#include <utility>

namespace {

MCLT_LibFileDesc OpenSlot()
{
    MCLT_LibFileDesc desc;
    desc.isOpen = true;
    // Above 4 GiB on purpose: an offset cut to 32 bits would come back as 0x200.
    desc.fileStart = 0x100000200;
    desc.fileEnd = 0x100000300;
    desc.fileLength = 0x100;
    desc.filePos = 7;
    return desc;
}

// A field added to the struct needs a line here too.
void ExpectSameFields(const MCLT_LibFileDesc& actual, const MCLT_LibFileDesc& expected)
{
    EXPECT_EQ(actual.isOpen, expected.isOpen);
    EXPECT_EQ(actual.fileStart, expected.fileStart);
    EXPECT_EQ(actual.fileEnd, expected.fileEnd);
    EXPECT_EQ(actual.fileLength, expected.fileLength);
    EXPECT_EQ(actual.filePos, expected.filePos);
}

TEST(MCLT_LibFileDesc, DefaultSlotIsClosedAndZero)
{
    const MCLT_LibFileDesc desc;
    EXPECT_FALSE(desc.isOpen);
    EXPECT_EQ(desc.fileStart, 0u);
    EXPECT_EQ(desc.fileEnd, 0u);
    EXPECT_EQ(desc.fileLength, 0u);
    EXPECT_EQ(desc.filePos, 0u);
}

TEST(MCLT_LibFileDesc, CopyAndMoveAssignmentTakeEveryField)
{
    const MCLT_LibFileDesc source = OpenSlot();
    MCLT_LibFileDesc copied;
    copied = source;
    ExpectSameFields(copied, source);

    MCLT_LibFileDesc moved;
    MCLT_LibFileDesc temporary = OpenSlot();
    moved = std::move(temporary);
    ExpectSameFields(moved, source);
}

}  // namespace
