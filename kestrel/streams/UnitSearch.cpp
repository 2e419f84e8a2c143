#include <kestrel/streams/UnitSearch.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrel::detail {

std::size_t ListUnitScalar(const char16_t* first, const char16_t* last, char16_t c, uint16_t* offsets) noexcept
{
    std::size_t count = 0;
    for (const char16_t* p = first; p != last; ++p) {
        if (*p == c) {
            offsets[count++] = static_cast<uint16_t>(p - first);
        }
    }
    return count;
}

#if defined(__SSE2__)
namespace {

constexpr std::size_t kUnitsPerVector = sizeof(__m128i) / sizeof(char16_t);
constexpr std::size_t kUnitsPerMask = 64;
constexpr unsigned kUnitsPerPackedVector = 2 * kUnitsPerVector;
constexpr unsigned kStoredPerGroup = static_cast<unsigned>(kListRoomBeyondRun);
// Set alongside the mask whenever its lowest bit is asked for, so that an
// empty mask, whose offsets are written but not given, has one too.
constexpr uint64_t kTopBit = uint64_t{1} << 63;

// The bits of a mask. With kPopcnt the instruction counts them; without it,
// for processors that lack it, halves, nibbles and bytes are summed.
template <bool kPopcnt>
[[gnu::always_inline]] inline unsigned countBits(uint64_t bits) noexcept
{
    if (kPopcnt) {
        return static_cast<unsigned>(__builtin_popcountll(bits));
    }
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((bits * 0x0101010101010101u) >> 56);
}

// One bit for each unit of eight equal to the wanted one, in the low byte.
[[gnu::always_inline]] inline unsigned matchesOf8(const char16_t* p, __m128i wanted) noexcept
{
    const __m128i equal = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(equal, _mm_setzero_si128())));
}

// One bit for each unit of sixteen equal to the wanted one: the comparison's
// all-ones and all-zeros lanes pack into bytes of the same meaning.
[[gnu::always_inline]] inline uint64_t matchesOf16(const char16_t* p, __m128i wanted) noexcept
{
    const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted);
    const __m128i high =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kUnitsPerVector)), wanted);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

[[gnu::always_inline]] inline uint64_t matchesOf64(const char16_t* p, __m128i wanted) noexcept
{

    uint64_t mask = 0;
    for (unsigned at = 0; at < kUnitsPerMask; at += kUnitsPerPackedVector) {
        mask |= matchesOf16(p + at, wanted) << at;
    }
    return mask;
}

// Appends base plus the index of each set bit of mask, lowest first, to the
// offsets already counted; gives the new count. Offsets are stored a pair at
// a time, so the only branch is whether more remain: a mask of 64 units of a
// text holds two line feeds or fewer unless its lines are short, and then
// they are alike, so the branch is foreseen either way.
template <bool kPopcnt>
[[gnu::always_inline]] inline std::size_t appendOffsets(uint16_t* offsets, std::size_t count, std::size_t base, uint64_t mask) noexcept
{
    const std::size_t found = countBits<kPopcnt>(mask);
    uint16_t* out = offsets + count;
    do {
        for (unsigned k = 0; k < kStoredPerGroup; ++k) {
            out[k] = static_cast<uint16_t>(base + static_cast<unsigned>(__builtin_ctzll(mask | kTopBit)));
            mask &= mask - 1;
        }
        out += kStoredPerGroup;
    } while (mask != 0);
    return count + found;
}

template <bool kPopcnt>
[[gnu::always_inline]] inline std::size_t listUnit(const char16_t* first, const char16_t* last, char16_t c, uint16_t* offsets) noexcept
{
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
    const char16_t* p = first;
    std::size_t count = 0;
    for (; static_cast<std::size_t>(last - p) >= kUnitsPerMask; p += kUnitsPerMask) {
        count = appendOffsets<kPopcnt>(offsets, count, static_cast<std::size_t>(p - first), matchesOf64(p, wanted));
    }
    if (p == last) {
        return count;
    }
    uint64_t mask = 0;
    std::size_t at = 0;
    const auto rest = static_cast<std::size_t>(last - p);
    for (; rest - at >= kUnitsPerVector; at += kUnitsPerVector) {
        mask |= uint64_t{matchesOf8(p + at, wanted)} << at;
    }
    for (; at < rest; ++at) {
        mask |= uint64_t{p[at] == c} << at;
    }
    return appendOffsets<kPopcnt>(offsets, count, static_cast<std::size_t>(p - first), mask);
}

}  // namespace

std::size_t ListUnitSse2(const char16_t* first, const char16_t* last, char16_t c, uint16_t* offsets) noexcept
{
    return listUnit<false>(first, last, c, offsets);
}

__attribute__((target("popcnt"))) std::size_t ListUnitSse2Popcnt(const char16_t* first, const char16_t* last,
                                                                  char16_t c, uint16_t* offsets) noexcept
{
    return listUnit<true>(first, last, c, offsets);
}

bool ProcessorCountsBits() noexcept
{
    static const bool counts = __builtin_cpu_supports("popcnt") != 0;
    return counts;
}
#endif

std::size_t ListUnit(const char16_t* first, const char16_t* last, char16_t c, uint16_t* offsets) noexcept
{
#if defined(__SSE2__)
    if (ProcessorCountsBits()) {
        return ListUnitSse2Popcnt(first, last, c, offsets);
    }
    return ListUnitSse2(first, last, c, offsets);
#else
    return ListUnitScalar(first, last, c, offsets);
#endif
}

}  // namespace kestrel::detail
