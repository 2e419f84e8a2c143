#pragma once

// The small vector types the converters' kernels are written over, one per
// instruction set: sse41 (128 bits) and, in sources built with AVX2, avx2
// (256 bits, two 128-bit lanes). A kernel is a template over one of them and
// is instantiated in the source built for that set, so each kernel is written
// once. Included only by those sources; everything here has internal linkage
// and uses no standard-library templates, so no code built for a wider set
// can be shared, through the linker, with code that runs before the processor
// was asked. Loads and stores are all unaligned, and no operation needs a
// vector aligned on the stack.
//
// Byte operations work on every byte; 16-bit ones on every 16-bit lane.
// Operations on "groups" work on 8 lanes of 16 bits (one 128-bit half) at a
// time, since byte shuffles do not cross 128 bits.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// For the parts of a kernel's step: a vector passed to a function that is
// not inlined goes through memory.
#define KESTREL_KERNEL_PART [[gnu::always_inline]] inline

namespace fl::i18n::fast {
namespace {

constexpr std::size_t kGroupLanes = 8;
constexpr std::size_t kGroupBytes = 16;
using group_row = std::uint8_t[kGroupBytes];

struct sse41 {
    using reg = __m128i;
    // No narrower vector type: kernels fall back on their scalar code.
    static constexpr bool kHasNarrower = false;
    using narrower = sse41;
    static constexpr std::size_t kBytes = 16;
    static constexpr std::size_t kGroups = 1;

    static reg load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, reg v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static reg zero() { return _mm_setzero_si128(); }
    static reg ones() { return _mm_set1_epi8(-1); }
    // v, which the compiler no longer knows as a constant: a kernel that
    // makes its constants once keeps them in registers or on the stack
    // instead of making them again at each use (three instructions each).
    static reg opaque(reg v)
    {
        asm("" : "+x"(v));
        return v;
    }
    static reg splat8(std::uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static reg splat16(std::uint16_t u) { return _mm_set1_epi16(static_cast<short>(u)); }
    // A 16-byte table, in every 128-bit lane.
    static reg table(const group_row& t) { return load(t); }
    // The table in the last 128 bits, fill everywhere before.
    static reg last_group(const group_row& t, std::uint8_t) { return load(t); }

    static reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    static reg xor_(reg a, reg b) { return _mm_xor_si128(a, b); }
    static reg subs_u8(reg a, reg b) { return _mm_subs_epu8(a, b); }
    static reg gt_s8(reg a, reg b) { return _mm_cmpgt_epi8(a, b); }
    static reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    static reg gt_s16(reg a, reg b) { return _mm_cmpgt_epi16(a, b); }
    static reg eq16(reg a, reg b) { return _mm_cmpeq_epi16(a, b); }
    template <int n>
    static reg shl16(reg a)
    {
        return _mm_slli_epi16(a, n);
    }
    template <int n>
    static reg shr16(reg a)
    {
        return _mm_srli_epi16(a, n);
    }
    // b where mask's bytes are set, a elsewhere.
    static reg blend(reg a, reg b, reg mask) { return _mm_blendv_epi8(a, b, mask); }
    // Each byte's entry in a 16-byte table by its low four bits (zero where the high bit is set).
    static reg lookup(reg table, reg index) { return _mm_shuffle_epi8(table, index); }
    // The vector moved up by n bytes, the n bytes before it taken from the end of prev.
    template <int n>
    static reg before(reg v, reg prev)
    {
        return _mm_alignr_epi8(v, prev, kBytes - n);
    }
    // One bit per byte, its high bit.
    static std::uint32_t high_bits(reg v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
    static bool any(reg v) { return _mm_testz_si128(v, v) == 0; }

    // All kBytes bytes, each as a 16-bit unit, stored at out.
    static void store_widened(std::uint16_t* out, reg bytes)
    {
        store(out, _mm_unpacklo_epi8(bytes, zero()));
        store(out + kGroupLanes, _mm_unpackhi_epi8(bytes, zero()));
    }
    // The 16-bit lanes narrowed to bytes (each below 0x100), stored at out: kBytes / 2 bytes.
    static void store_narrowed(char* out, reg units)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
    }
    static reg shuffle(reg v, reg rows) { return _mm_shuffle_epi8(v, rows); }
    // Stores each group's first bytes one after the other: lengths[g] bytes of group g.
    static void store_groups(void* out, reg v, const std::size_t*) { store(out, v); }

    // The shuffle rows of each group, one row a group.
    static reg rows(const group_row* const* each) { return load(*each[0]); }
    // One bit per 16-bit lane of a lane mask (all ones or zero per lane),
    // and of two, the first's lanes lowest.
    static std::uint32_t lane_bits(reg mask) { return high_bits(_mm_packs_epi16(mask, zero())); }
    static std::uint32_t lane_bits(reg first, reg second) { return high_bits(_mm_packs_epi16(first, second)); }

    // Per 16-bit lane, the sum of its two bytes of `bytes` (unsigned) times
    // the two bytes of `weights` (signed), saturated.
    static reg mul_add_bytes(reg bytes, reg weights) { return _mm_maddubs_epi16(bytes, weights); }
    // The 16-bit lanes of the first (low) or second (high) half of each group
    // of a and b, taken in turn: a0 b0 a1 b1 ...
    static reg interleave16_low(reg a, reg b) { return _mm_unpacklo_epi16(a, b); }
    static reg interleave16_high(reg a, reg b) { return _mm_unpackhi_epi16(a, b); }
    // Stores the 16 bytes of group g at out.
    static void store_group(void* out, reg v, std::size_t g)
    {
        (void)g;
        store(out, v);
    }
};

#if defined(__AVX2__)
struct avx2 {
    using reg = __m256i;
    // The 128-bit type, for kernels that take the rare hard case half a vector at a time.
    static constexpr bool kHasNarrower = true;
    using narrower = sse41;
    static constexpr std::size_t kBytes = 32;
    static constexpr std::size_t kGroups = 2;

    static reg load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, reg v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static reg zero() { return _mm256_setzero_si256(); }
    static reg ones() { return _mm256_set1_epi8(-1); }
    static reg opaque(reg v)
    {
        asm("" : "+x"(v));
        return v;
    }
    static reg splat8(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static reg splat16(std::uint16_t u) { return _mm256_set1_epi16(static_cast<short>(u)); }
    static reg table(const group_row& t) { return _mm256_broadcastsi128_si256(sse41::load(t)); }
    static reg last_group(const group_row& t, std::uint8_t fill)
    {
        return _mm256_inserti128_si256(splat8(fill), sse41::load(t), 1);
    }

    static reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
    static reg xor_(reg a, reg b) { return _mm256_xor_si256(a, b); }
    static reg subs_u8(reg a, reg b) { return _mm256_subs_epu8(a, b); }
    static reg gt_s8(reg a, reg b) { return _mm256_cmpgt_epi8(a, b); }
    static reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static reg gt_s16(reg a, reg b) { return _mm256_cmpgt_epi16(a, b); }
    static reg eq16(reg a, reg b) { return _mm256_cmpeq_epi16(a, b); }
    template <int n>
    static reg shl16(reg a)
    {
        return _mm256_slli_epi16(a, n);
    }
    template <int n>
    static reg shr16(reg a)
    {
        return _mm256_srli_epi16(a, n);
    }
    static reg blend(reg a, reg b, reg mask) { return _mm256_blendv_epi8(a, b, mask); }
    static reg lookup(reg table, reg index) { return _mm256_shuffle_epi8(table, index); }
    // The permute gives the 16 bytes just before each 128-bit lane.
    template <int n>
    static reg before(reg v, reg prev)
    {
        return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(prev, v, 0x21), kGroupBytes - n);
    }
    static std::uint32_t high_bits(reg v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
    static bool any(reg v) { return _mm256_testz_si256(v, v) == 0; }

    static void store_widened(std::uint16_t* out, reg bytes)
    {
        store(out, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
        store(out + 2 * kGroupLanes, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    }
    static void store_narrowed(char* out, reg units)
    {
        sse41::store(out, _mm_packus_epi16(_mm256_castsi256_si128(units), _mm256_extracti128_si256(units, 1)));
    }
    static reg shuffle(reg v, reg rows) { return _mm256_shuffle_epi8(v, rows); }
    static void store_groups(void* out, reg v, const std::size_t* lengths)
    {
        auto* bytes = static_cast<char*>(out);
        sse41::store(bytes, _mm256_castsi256_si128(v));
        sse41::store(bytes + lengths[0], _mm256_extracti128_si256(v, 1));
    }

    static reg rows(const group_row* const* each)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(sse41::load(*each[0])), sse41::load(*each[1]), 1);
    }
    // The pack works within 128-bit lanes; the permute puts its quarters back in order.
    static std::uint32_t lane_bits(reg mask) { return lane_bits(mask, zero()) & 0xFFFF; }
    static std::uint32_t lane_bits(reg first, reg second)
    {
        return high_bits(_mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8));
    }

    static reg mul_add_bytes(reg bytes, reg weights) { return _mm256_maddubs_epi16(bytes, weights); }
    static reg interleave16_low(reg a, reg b) { return _mm256_unpacklo_epi16(a, b); }
    static reg interleave16_high(reg a, reg b) { return _mm256_unpackhi_epi16(a, b); }
    static void store_group(void* out, reg v, std::size_t g)
    {
        sse41::store(out, g == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
    }
};
#endif

}  // namespace
}  // namespace fl::i18n::fast
