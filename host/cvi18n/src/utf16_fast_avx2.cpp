// Built with AVX2 enabled; called only on processors that have it.
#include "utf16_fast_avx2.hpp"

namespace fl::i18n::fast {

namespace {

// Transcodes UTF-16 to UTF-8 sixteen units at a time by giving the shared encode_vector an AVX2
// block check and an AVX2 step. The check accepts 32-unit blocks with whole pairs that fit the
// room; the step then encodes that accepted prefix by the cheapest kernel that suits all sixteen
// units, and passes blocks with surrogates to encode_block. Byte shuffles stay inside 128-bit
// lanes, so each vector takes two table entries and is stored as two halves, the second starting
// where the first's kept bytes end.
constexpr unsigned kWideMask = (1u << kWideUnits) - 1;
constexpr unsigned kByteMask = 0xFF;

inline __m256i shuffle_pair(const utf16_shuffle& low, const utf16_shuffle& high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(shuffle_of(low)), shuffle_of(high), 1);
}

// The two 128-bit lanes' bytes one after the other, the first lane's own
// being firstLength bytes long.
inline void store_lanes(char* dst, __m256i bytes, std::size_t firstLength)
{
    // The order matters: this writes 16 bytes, and the next store overwrites those past
    // firstLength.
    store16(dst, _mm256_castsi256_si128(bytes));
    store16(dst + firstLength, _mm256_extracti128_si256(bytes, 1));
}

// two_byte_block on sixteen units.
inline std::size_t wide_two_byte_block(__m256i units, __m256i ascii, unsigned asciiMask, char* dst,
                                       const utf16_step_table& table)
{
    // For U+00E9 the lead is 0xC3 and the second byte 0xA9, so the lane is 0xA9C3, which lies in
    // memory as C3 A9. ASCII lanes get a meaningless lead here, replaced by the blend below.
    const __m256i lead = _mm256_or_si256(_mm256_srli_epi16(units, kPayloadShift), _mm256_set1_epi16(kLead2Bits));
    const __m256i second =
        _mm256_or_si256(_mm256_and_si256(units, _mm256_set1_epi16(kPayload)), _mm256_set1_epi16(kContinuationBits));
    const __m256i lanes = _mm256_blendv_epi8(_mm256_or_si256(lead, _mm256_slli_epi16(second, kSecondByte)), units, ascii);
    const utf16_shuffle& low = table.twoByte[asciiMask & kByteMask];
    const utf16_shuffle& high = table.twoByte[asciiMask >> kUnitsPerVector];
    store_lanes(dst, _mm256_shuffle_epi8(lanes, shuffle_pair(low, high)), low.length);
    return std::size_t{low.length} + high.length;
}

// three_byte_block on eight units at once, in 32-bit lanes of one vector.
inline std::size_t wide_three_byte_block(__m128i units, __m128i ascii, __m128i twoByte, unsigned asciiMask,
                                         unsigned twoByteMask, char* dst, const utf16_step_table& table)
{
    const __m256i wide = _mm256_cvtepu16_epi32(units);
    const __m256i last =
        _mm256_or_si256(_mm256_and_si256(wide, _mm256_set1_epi32(kPayload)), _mm256_set1_epi32(kContinuationBits));
    const __m256i middle = _mm256_or_si256(
        _mm256_and_si256(_mm256_srli_epi32(wide, kPayloadShift), _mm256_set1_epi32(kPayload)),
        _mm256_set1_epi32(kContinuationBits));
    // U+20AC gives E2, 82 and AC, from the lane's lowest byte up; the fourth byte stays zero and
    // is shuffled out.
    const __m256i three = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(wide, kThirdShift), _mm256_set1_epi32(kLead3Bits)),
                        _mm256_slli_epi32(middle, kSecondByte)),
        _mm256_slli_epi32(last, kThirdByte));
    const __m256i two =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(wide, kPayloadShift), _mm256_set1_epi32(kLead2Bits)),
                        _mm256_slli_epi32(last, kSecondByte));
    // ASCII units are set in the twoByte mask too, so their blend has to come last.
    const __m256i lanes = _mm256_blendv_epi8(_mm256_blendv_epi8(three, two, _mm256_cvtepi16_epi32(twoByte)), wide,
                                             _mm256_cvtepi16_epi32(ascii));
    // Units 0x41, 0xE9, 0x20AC, 0x42 have ASCII mask 1001 and two-byte mask 1011, so the index is
    // 0xB9 and the length 1 + 2 + 3 + 1 = 7. Both masks must be eight bits wide to stay inside the
    // table.
    const unsigned lowIndex = (asciiMask & kHalfMask) | (twoByteMask & kHalfMask) << kUnitsPerHalf;
    const unsigned highIndex = (asciiMask >> kUnitsPerHalf) | (twoByteMask >> kUnitsPerHalf) << kUnitsPerHalf;
    const utf16_shuffle& low = table.threeByte[lowIndex];
    const utf16_shuffle& high = table.threeByte[highIndex];
    store_lanes(dst, _mm256_shuffle_epi8(lanes, shuffle_pair(low, high)), low.length);
    return std::size_t{low.length} + high.length;
}

// encode_block on sixteen units; a block that holds a surrogate goes through
// encode_block eight units at a time.
inline std::size_t encode_wide_block(const char16_t* at, char* dst, std::size_t room, const utf16_step_table& table,
                                     std::size_t* consumed)
{
    const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i ascii = wide_lanes_where(units, kNonAsciiBits, 0);
    const unsigned asciiMask = wide_lane_bits(ascii, _mm256_setzero_si256());
    *consumed = kWideUnits;
    if (asciiMask == kWideMask) {
        // Packing two 128-bit halves keeps the units in order, where a 256-bit pack would work
        // lane by lane.
        store16(dst, _mm_packus_epi16(_mm256_castsi256_si128(units), _mm256_extracti128_si256(units, 1)));
        return kWideUnits;
    }
    const __m256i twoByte = wide_lanes_where(units, kAboveTwoByteBits, 0);
    const unsigned twoByteMask = wide_lane_bits(twoByte, _mm256_setzero_si256());
    if (twoByteMask == kWideMask) {
        return wide_two_byte_block(units, ascii, asciiMask, dst, table);
    }
    if (wide_lane_bits(wide_lanes_where(units, kSurrogateBits, kSurrogateValue), _mm256_setzero_si256()) != 0) {
        // Replaces *consumed with eight or fewer: with a high surrogate at unit 7 it is 7, and the
        // next step starts at that pair.
        return encode_block(at, dst, room, table, consumed);
    }
    const std::size_t first =
        wide_three_byte_block(_mm256_castsi256_si128(units), _mm256_castsi256_si128(ascii),
                              _mm256_castsi256_si128(twoByte), asciiMask & kByteMask, twoByteMask & kByteMask, dst, table);
    const std::size_t second = wide_three_byte_block(
        _mm256_extracti128_si256(units, 1), _mm256_extracti128_si256(ascii, 1), _mm256_extracti128_si256(twoByte, 1),
        asciiMask >> kUnitsPerVector, twoByteMask >> kUnitsPerVector, dst + first, table);
    return first + second;
}

}  // namespace

// Inputs shorter than 32 units are encoded wholly by the scalar encoder, as no block is validated.
progress encode_utf8_avx2(const char16_t* in, std::size_t length, char* out, std::size_t room)
{
    // Lambdas, unlike function pointers, are sure to be inlined.
    return encode_vector(
        in, length, out, room,
        [](const char16_t* at, unsigned carryIn, unsigned* carryOut, std::size_t* bytes) {
            return check_block32(at, carryIn, carryOut, bytes);
        },
        kWideBlockUnits,
        [](const char16_t* at, char* dst, std::size_t room, const utf16_step_table& table, std::size_t* consumed) {
            return encode_wide_block(at, dst, room, table, consumed);
        },
        kWideUnits);
}

}  // namespace fl::i18n::fast
