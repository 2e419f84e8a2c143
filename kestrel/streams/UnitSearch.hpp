#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::detail {

// Lists of where one UTF-16 code unit occurs in a run of units: each writes,
// in order, the offset from first of every unit equal to c in [first, last)
// and gives how many there are. A run holds at most kMaxListedRun units, so
// that each offset fits in 16 bits, and `offsets` has room for
// kListRoomBeyondRun entries more than the run has units: the vector path
// stores its offsets a group at a time, whether or not the group is full,
// which spares it a branch on each match, and so writes a few entries beyond
// those it gives.
//
// ListUnit is the fastest the build offers; the others are there so that
// tests run every path over the same cases whatever the build chose.
constexpr std::size_t kMaxListedRun = 65536;
constexpr std::size_t kListRoomBeyondRun = 2;

std::size_t ListUnit(const char16_t* first, const char16_t* last, char16_t c, uint16_t* offsets) noexcept;

// One unit at a time, writing nothing beyond the offsets it gives; always compiled.
std::size_t ListUnitScalar(const char16_t* first, const char16_t* last, char16_t c, uint16_t* offsets) noexcept;

#if defined(__SSE2__)
// 64 units to a bit mask at a time; the rest of the run, 8 units at a time
// and then one by one, into a last mask. SSE2 is every x86-64 processor's, so
// these take no part in the converters' instruction-set levels (KESTREL_SIMD).
std::size_t ListUnitSse2(const char16_t* first, const char16_t* last, char16_t c, uint16_t* offsets) noexcept;
// The same, counting each mask's bits with the POPCNT instruction, which
// SSE2 alone lacks: counting them without it made reading ASCII lines about
// 5% slower. Call only where ProcessorCountsBits().
std::size_t ListUnitSse2Popcnt(const char16_t* first, const char16_t* last, char16_t c,
                               uint16_t* offsets) noexcept;
bool ProcessorCountsBits() noexcept;
#endif

}  // namespace kestrel::detail
