#pragma once

#include <kestrel/export.hpp>
#include <kestrel/archive/MCLT_LibFileDesc.hpp>

#include <cstdint>
#include <memory>

// The numbered descriptors of the members opened from one archive. Ids run
// from 1 to descCount - 1 (slot 0 is never handed out, so 0 can mean failure);
// a new descriptor takes the lowest free slot. The table starts with 40 slots
// and doubles when full, up to 20480 slots: the counts are 16-bit signed, so
// at most 20479 descriptors are open at once. Slots are allocated without
// throwing; exhaustion shows as an id of 0.
class KESTREL_EXPORT MCLT_LibFileTable {
public:
    // The value of the position and extent queries for a descriptor that is not open.
    static constexpr std::uint64_t kNoValue = UINT64_MAX;

    MCLT_LibFileTable();
    ~MCLT_LibFileTable();
    MCLT_LibFileTable(const MCLT_LibFileTable&) = delete;
    MCLT_LibFileTable& operator=(const MCLT_LibFileTable&) = delete;

    // Opens the lowest free slot on the extent [start, end) at position 0;
    // end must not lie before start. Returns the id, or 0 when the table is
    // full and cannot grow.
    std::int32_t OpenFileEntry(std::uint64_t start, std::uint64_t end);
    // 0 when the descriptor was open and is now closed, 1 otherwise.
    std::int32_t CloseFileEntry(std::int32_t id);
    void CloseAllFileEntries();
    bool FileExists(std::int32_t id) const;

    // The slot's fields, or kNoValue when the descriptor is not open.
    std::uint64_t GetFileStart(std::int32_t id) const;
    std::uint64_t GetFileEnd(std::int32_t id) const;
    std::uint64_t GetFileLength(std::int32_t id) const;
    std::uint64_t GetFilePos(std::int32_t id) const;

    // No range check; nothing happens when the descriptor is not open.
    void SetFilePos(std::int32_t id, std::uint64_t pos);
    // Adds delta with unsigned wrap-around, so a two's-complement negative
    // delta moves back; nothing happens when the descriptor is not open.
    void AdjustFilePos(std::int32_t id, std::uint64_t delta);

    std::int16_t NumOpenFiles() const;

private:
    void EnlargeDescList();
    const MCLT_LibFileDesc* OpenSlot(std::int32_t id) const;
    MCLT_LibFileDesc* OpenSlot(std::int32_t id);

    std::unique_ptr<MCLT_LibFileDesc[]> descList;
    std::int16_t descCount = 0;
    std::int16_t freeCount = -1;
    // Open descriptors plus 1: slot 0 counts as taken.
    std::int16_t usedCount = 1;
    // Every slot from 1 up to this one, exclusive, is open: the search for the
    // lowest free slot starts here, so filling the table costs a step per
    // descriptor, not a scan of all those before it.
    std::int16_t lowestFree = 1;
};
