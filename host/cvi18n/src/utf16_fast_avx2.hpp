#pragma once

// The AVX2 validation of the UTF-16 encoders, shared by the sources built for
// AVX2 and for AVX-512; included only by them.

#include "utf16_fast_simd.hpp"

namespace fl::i18n::fast {
namespace {

constexpr std::size_t kWideUnits = 2 * kUnitsPerVector;
constexpr std::size_t kWideBlockUnits = 2 * kWideUnits;
// Puts the 64-bit quarters of a within-lane pack back in the order of its inputs.
constexpr int kUnpackOrder = 0xD8;

inline __m256i wide_lanes_where(__m256i units, short bits, short value)
{
    return _mm256_cmpeq_epi16(_mm256_and_si256(units, _mm256_set1_epi16(bits)), _mm256_set1_epi16(value));
}

// One bit per 16-bit lane of two lane masks, the first vector's lanes lowest.
inline unsigned wide_lane_bits(__m256i first, __m256i second)
{
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), kUnpackOrder);
    return static_cast<unsigned>(_mm256_movemask_epi8(packed));
}

inline __m256i wide_unit_lengths(__m256i units)
{
    const __m256i lengths =
        _mm256_add_epi16(_mm256_set1_epi16(kLongestBasic), wide_lanes_where(units, kNonAsciiBits, 0));
    return _mm256_add_epi16(_mm256_add_epi16(lengths, wide_lanes_where(units, kAboveTwoByteBits, 0)),
                            wide_lanes_where(units, kSurrogateBits, kSurrogateValue));
}

// check_block16 on thirty-two units.
inline bool check_block32(const char16_t* at, unsigned carryIn, unsigned* carryOut, std::size_t* bytes)
{
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + kWideUnits));
    const unsigned high =
        wide_lane_bits(wide_lanes_where(first, kHalfBits, kHighValue), wide_lanes_where(second, kHalfBits, kHighValue));
    const unsigned low =
        wide_lane_bits(wide_lanes_where(first, kHalfBits, kLowValue), wide_lanes_where(second, kHalfBits, kLowValue));
    const __m256i sums = _mm256_sad_epu8(_mm256_packus_epi16(wide_unit_lengths(first), wide_unit_lengths(second)),
                                         _mm256_setzero_si256());
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    *bytes = static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) + static_cast<std::size_t>(_mm_extract_epi16(halves, 4));
    return pairs_whole(high, low, carryIn, kWideBlockUnits, carryOut);
}

}  // namespace
}  // namespace fl::i18n::fast
