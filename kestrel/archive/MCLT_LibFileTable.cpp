/*
 * Hands out array indexes as ids for the open extents of an archive and grows the array when no
 * slot is free. Opening and closing keep usedCount, freeCount and lowestFree in step with the
 * isOpen flags, and the search for a free slot relies on that. Queries and setters go through
 * OpenSlot, which turns a closed or out-of-range id into null, so they answer kNoValue or do
 * nothing. Nothing here locks, so threads that share a table must take turns.
 */
#include <kestrel/archive/MCLT_LibFileTable.hpp>

#include <algorithm>
#include <limits>
#include <new>

// A DLL built by GCC exports a class's constants only where they are defined
// out of line, and programs that use one by reference import it.
#if defined(_WIN32)
constexpr std::uint64_t MCLT_LibFileTable::kNoValue;
#endif

namespace {

constexpr std::int16_t kInitialSlots = 40;
// The doubled count must fit the 16-bit count; 20480 slots do not double.
constexpr std::int32_t kLargestSlotCount = std::numeric_limits<std::int16_t>::max();

// An array of count slots, each in its default state, or null when memory is short.
std::unique_ptr<MCLT_LibFileDesc[]> AllocateSlots(std::int32_t count)
{
    return std::unique_ptr<MCLT_LibFileDesc[]>(new (std::nothrow) MCLT_LibFileDesc[count]);
}

// A field of an open slot, or kNoValue when there is no slot.
std::uint64_t FieldOrNoValue(const MCLT_LibFileDesc* desc, std::uint64_t MCLT_LibFileDesc::*field)
{
    return desc != nullptr ? desc->*field : MCLT_LibFileTable::kNoValue;
}

}  // namespace

MCLT_LibFileTable::MCLT_LibFileTable() : descList(AllocateSlots(kInitialSlots))
{
    // When the allocation fails, descCount stays 0 and freeCount stays -1, and the first
    // OpenFileEntry tries again through EnlargeDescList.
    if (descList) {
        descCount = kInitialSlots;
        freeCount = kInitialSlots - 1;
    }
}

MCLT_LibFileTable::~MCLT_LibFileTable() = default;

void MCLT_LibFileTable::EnlargeDescList()
{
    const std::int32_t newCount = descCount == 0 ? kInitialSlots : std::int32_t{descCount} * 2;
    // 40 doubles to 80, 160 and so on up to 20480; the next step, 40960, is over 32767 and leaves
    // the table as it was.
    if (newCount > kLargestSlotCount) {
        return;
    }
    // The old array is kept until the new one exists, so a failed allocation loses no open
    // descriptor.
    std::unique_ptr<MCLT_LibFileDesc[]> grown = AllocateSlots(newCount);
    if (!grown) {
        return;
    }
    for (std::int32_t slot = 0; slot < descCount; ++slot) {
        grown[slot] = descList[slot];
    }
    // Ids stay valid because slots keep their indexes, but a pointer got from OpenSlot before this
    // line dangles after it.
    descList = std::move(grown);
    // This needs the old descCount, so it comes before the update. A full table of 40 goes from 0
    // free to 0 + (80 - 40) = 40; one that had no array goes from -1 to 39, which leaves out slot
    // 0.
    freeCount = static_cast<std::int16_t>(freeCount + (newCount - descCount));
    descCount = static_cast<std::int16_t>(newCount);
}

std::int32_t MCLT_LibFileTable::OpenFileEntry(std::uint64_t start, std::uint64_t end)
{
    if (freeCount < 1) {
        EnlargeDescList();
        if (freeCount < 1) {
            return 0;
        }
    }
    std::int32_t slot = lowestFree;
    // The loop needs no bound: at least one slot is free here and none lies below lowestFree, so a
    // closed slot comes before the end of the array.
    while (descList[slot].isOpen) {
        ++slot;
    }
    // After the last slot is taken this equals descCount, which is no valid index until the table
    // grows; the freeCount test above keeps it from being used.
    lowestFree = static_cast<std::int16_t>(slot + 1);
    ++usedCount;
    --freeCount;
    MCLT_LibFileDesc& desc = descList[slot];
    desc.fileStart = start;
    desc.fileEnd = end;
    desc.fileLength = end - start;
    desc.filePos = 0;
    desc.isOpen = true;
    return slot;
}

std::int32_t MCLT_LibFileTable::CloseFileEntry(std::int32_t id)
{
    MCLT_LibFileDesc* desc = OpenSlot(id);
    // A second close of the same id ends here, so the counts move once per open.
    if (desc == nullptr) {
        return 1;
    }
    desc->isOpen = false;
    // With 1 to 5 open, closing 4 moves lowestFree from 6 to 4, and closing 2 then moves it to 2.
    // The cast loses nothing, as OpenSlot has shown that id is below descCount.
    lowestFree = std::min(lowestFree, static_cast<std::int16_t>(id));
    ++freeCount;
    --usedCount;
    return 0;
}

void MCLT_LibFileTable::CloseAllFileEntries()
{
    if (!descList) {
        return;
    }
    for (std::int32_t slot = 0; slot < descCount; ++slot) {
        descList[slot].isOpen = false;
    }
    usedCount = 1;
    lowestFree = 1;
    // The array keeps its grown size, so every slot but slot 0 is free again.
    freeCount = static_cast<std::int16_t>(descCount - 1);
}

bool MCLT_LibFileTable::FileExists(std::int32_t id) const { return OpenSlot(id) != nullptr; }

std::uint64_t MCLT_LibFileTable::GetFileStart(std::int32_t id) const
{
    return FieldOrNoValue(OpenSlot(id), &MCLT_LibFileDesc::fileStart);
}

std::uint64_t MCLT_LibFileTable::GetFileEnd(std::int32_t id) const
{
    return FieldOrNoValue(OpenSlot(id), &MCLT_LibFileDesc::fileEnd);
}

std::uint64_t MCLT_LibFileTable::GetFileLength(std::int32_t id) const
{
    return FieldOrNoValue(OpenSlot(id), &MCLT_LibFileDesc::fileLength);
}

std::uint64_t MCLT_LibFileTable::GetFilePos(std::int32_t id) const
{
    return FieldOrNoValue(OpenSlot(id), &MCLT_LibFileDesc::filePos);
}

void MCLT_LibFileTable::SetFilePos(std::int32_t id, std::uint64_t pos)
{
    if (MCLT_LibFileDesc* desc = OpenSlot(id)) {
        desc->filePos = pos;
    }
}

void MCLT_LibFileTable::AdjustFilePos(std::int32_t id, std::uint64_t delta)
{
    if (MCLT_LibFileDesc* desc = OpenSlot(id)) {
        // Position 10 with a delta of 2^64 - 3 becomes 7.
        desc->filePos += delta;
    }
}

std::int16_t MCLT_LibFileTable::NumOpenFiles() const { return static_cast<std::int16_t>(usedCount - 1); }

// The slot of id when 1 <= id < descCount and it is open, else null.
const MCLT_LibFileDesc* MCLT_LibFileTable::OpenSlot(std::int32_t id) const
{
    // The range tests come before the array access, since a caller's id may be negative or too
    // large.
    if (!descList || id < 1 || id >= descCount || !descList[id].isOpen) {
        return nullptr;
    }
    return &descList[id];
}

MCLT_LibFileDesc* MCLT_LibFileTable::OpenSlot(std::int32_t id)
{
    return const_cast<MCLT_LibFileDesc*>(static_cast<const MCLT_LibFileTable*>(this)->OpenSlot(id));
}
