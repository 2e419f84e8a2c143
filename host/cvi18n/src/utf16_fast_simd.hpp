#pragma once

// The parts of the vector UTF-16 encoders that both instruction sets share,
// included only by the sources built for SSE4.1 or AVX2. As with the decoders,
// everything here has internal linkage and no standard-library templates are
// used, so no code built for a wider instruction set reaches, through the
// linker, code that runs before the processor was asked.
//
// The encoder runs in two passes (Lemire and Mula's method for the second):
// 1. Validation: per block of units, masks of high and low surrogates show
//    whether every high one is followed by a low one and every low one
//    preceded by a high one (the low mask must equal the high mask shifted on
//    by one unit); the UTF-8 length of each unit (1, 2 or 3 bytes, 2 for each
//    half of a pair) is summed so that the validated prefix also fits the room.
// 2. Transcoding of the validated prefix, eight units at a time: ASCII units
//    are narrowed; units below U+0800 become two bytes in their 16-bit lane
//    and a table of shuffles, indexed by the mask of ASCII units, keeps each
//    unit's own bytes; other units of the basic plane are widened four at a
//    time into 32-bit lanes of three bytes, compacted the same way. Blocks
//    that hold a surrogate pair go through the scalar encoder.
// The scalar encoder then goes on from the end of the validated prefix to the
// exact first lone surrogate or the end of the room.

#include "utf16_fast.hpp"

#include <immintrin.h>

#include <cstring>

namespace fl::i18n::fast {
namespace {

constexpr short kNonAsciiBits = static_cast<short>(0xFF80);
constexpr short kAboveTwoByteBits = static_cast<short>(0xF800);
constexpr short kSurrogateBits = static_cast<short>(0xF800);
constexpr short kSurrogateValue = static_cast<short>(0xD800);
constexpr short kHalfBits = static_cast<short>(0xFC00);
constexpr short kHighValue = static_cast<short>(0xD800);
constexpr short kLowValue = static_cast<short>(0xDC00);
constexpr short kLongestBasic = 3;
constexpr unsigned kVectorMask = (1u << kUnitsPerVector) - 1;
constexpr unsigned kHalfMask = (1u << kUnitsPerHalf) - 1;
constexpr int kPayloadShift = 6;
constexpr int kThirdShift = 12;
constexpr int kPayload = 0x3F;
constexpr int kContinuationBits = 0x80;
constexpr int kLead2Bits = 0xC0;
constexpr int kLead3Bits = 0xE0;
constexpr int kSecondByte = 8;
constexpr int kThirdByte = 16;

// All-ones in each 16-bit lane where (unit & bits) == value.
inline __m128i lanes_where(__m128i units, short bits, short value)
{
    return _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(bits)), _mm_set1_epi16(value));
}

// One bit per 16-bit lane of two lane masks, the first vector's lanes lowest.
inline unsigned lane_bits(__m128i first, __m128i second)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(first, second)));
}

// Each unit's UTF-8 length, as 3 less one for an ASCII unit, one for a unit
// below U+0800 and one for half of a pair.
inline __m128i unit_lengths(__m128i units)
{
    const __m128i lengths = _mm_add_epi16(_mm_set1_epi16(kLongestBasic), lanes_where(units, kNonAsciiBits, 0));
    return _mm_add_epi16(_mm_add_epi16(lengths, lanes_where(units, kAboveTwoByteBits, 0)),
                         lanes_where(units, kSurrogateBits, kSurrogateValue));
}

// The UTF-8 bytes of sixteen units (lengths at most 3, so bytes suffice).
inline std::size_t block_bytes(__m128i first, __m128i second)
{
    const __m128i sums = _mm_sad_epu8(_mm_packus_epi16(unit_lengths(first), unit_lengths(second)), _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
}

// What the validation of a block of units decides: where the block's pairs
// end and how many bytes its units take.
struct validated {
    std::size_t units;
    std::size_t bytes;
};

constexpr unsigned kUnsignedBits = sizeof(unsigned) * 8;
// Bytes counted for a high surrogate, half of its pair's four.
constexpr std::size_t kPairHalfBytes = 2;

// Whether the surrogates of a block of `width` units, given their masks,
// form whole pairs with the one before (carryIn: the unit before the block
// was a high surrogate); *carryOut gets whether the block's last unit is one.
inline bool pairs_whole(unsigned high, unsigned low, unsigned carryIn, unsigned width, unsigned* carryOut)
{
    const unsigned widthMask = width >= kUnsignedBits ? ~0u : (1u << width) - 1;
    *carryOut = high >> (width - 1);
    return low == (((high << 1) | carryIn) & widthMask);
}

// The longest prefix of in[0, length), in blocks of blockUnits units checked
// by block(), that is made of whole characters and whose bytes fit in room;
// the end of a block whose last unit is a high surrogate is held back before it.
template <class Block>
validated validate(const char16_t* in, std::size_t length, std::size_t room, Block block, std::size_t blockUnits)
{
    validated v{0, 0};
    unsigned carry = 0;
    while (length - v.units >= blockUnits) {
        unsigned carryOut = 0;
        std::size_t bytes = 0;
        if (!block(in + v.units, carry, &carryOut, &bytes) || room - v.bytes < bytes) {
            break;
        }
        v.units += blockUnits;
        v.bytes += bytes;
        carry = carryOut;
    }
    if (carry != 0) {
        v.units -= 1;
        v.bytes -= kPairHalfBytes;
    }
    return v;
}

// Sixteen units from `at`: whether their pairs are whole, and their bytes.
inline bool check_block16(const char16_t* at, unsigned carryIn, unsigned* carryOut, std::size_t* bytes)
{
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kUnitsPerVector));
    const unsigned high = lane_bits(lanes_where(first, kHalfBits, kHighValue), lanes_where(second, kHalfBits, kHighValue));
    const unsigned low = lane_bits(lanes_where(first, kHalfBits, kLowValue), lanes_where(second, kHalfBits, kLowValue));
    *bytes = block_bytes(first, second);
    return pairs_whole(high, low, carryIn, 2 * kUnitsPerVector, carryOut);
}

// Room for what any step writes: at most 16 units of 3 bytes, and a store of
// 16 bytes starting before the last of them.
constexpr std::size_t kSpareBytes = 64;
// Units that must lie ahead of a block before its stores may go straight to
// the caller: a block's stores reach up to 16 bytes past its own, which the
// next 16 units, each of at least one byte, overwrite.
constexpr std::size_t kDirectSlackUnits = 16;

inline void store16(char* dst, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes); }

inline __m128i shuffle_of(const utf16_shuffle& s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s.bytes)); }

// Eight units below U+0800: each lane's first byte, and its second where the
// unit is not ASCII.
inline std::size_t two_byte_block(__m128i units, __m128i ascii, unsigned asciiMask, char* dst,
                                  const utf16_step_table& table)
{
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, kPayloadShift), _mm_set1_epi16(kLead2Bits));
    const __m128i second = _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(kPayload)), _mm_set1_epi16(kContinuationBits));
    const __m128i lanes = _mm_blendv_epi8(_mm_or_si128(lead, _mm_slli_epi16(second, kSecondByte)), units, ascii);
    const utf16_shuffle& s = table.twoByte[asciiMask];
    store16(dst, _mm_shuffle_epi8(lanes, shuffle_of(s)));
    return s.length;
}

// Four units of the basic plane, none a surrogate, in 32-bit lanes, with
// their ASCII and below-U+0800 masks sign-extended to the same lanes.
inline std::size_t three_byte_half(__m128i wide, __m128i ascii, __m128i twoByte, unsigned index, char* dst,
                                   const utf16_step_table& table)
{
    const __m128i last = _mm_or_si128(_mm_and_si128(wide, _mm_set1_epi32(kPayload)), _mm_set1_epi32(kContinuationBits));
    const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(wide, kPayloadShift), _mm_set1_epi32(kPayload)),
                                        _mm_set1_epi32(kContinuationBits));
    const __m128i three =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_srli_epi32(wide, kThirdShift), _mm_set1_epi32(kLead3Bits)),
                                  _mm_slli_epi32(middle, kSecondByte)),
                     _mm_slli_epi32(last, kThirdByte));
    const __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(wide, kPayloadShift), _mm_set1_epi32(kLead2Bits)),
                                     _mm_slli_epi32(last, kSecondByte));
    const __m128i lanes = _mm_blendv_epi8(_mm_blendv_epi8(three, two, twoByte), wide, ascii);
    const utf16_shuffle& s = table.threeByte[index];
    store16(dst, _mm_shuffle_epi8(lanes, shuffle_of(s)));
    return s.length;
}

inline std::size_t three_byte_block(__m128i units, __m128i ascii, __m128i twoByte, unsigned asciiMask,
                                    unsigned twoByteMask, char* dst, const utf16_step_table& table)
{
    const unsigned lowIndex = (asciiMask & kHalfMask) | (twoByteMask & kHalfMask) << kUnitsPerHalf;
    const std::size_t first = three_byte_half(_mm_cvtepu16_epi32(units), _mm_cvtepi16_epi32(ascii),
                                              _mm_cvtepi16_epi32(twoByte), lowIndex, dst, table);
    const unsigned highIndex = (asciiMask >> kUnitsPerHalf) | (twoByteMask >> kUnitsPerHalf) << kUnitsPerHalf;
    const int upper = kUnitsPerHalf * sizeof(char16_t);
    const std::size_t second = three_byte_half(_mm_cvtepu16_epi32(_mm_srli_si128(units, upper)),
                                               _mm_cvtepi16_epi32(_mm_srli_si128(ascii, upper)),
                                               _mm_cvtepi16_epi32(_mm_srli_si128(twoByte, upper)), highIndex,
                                               dst + first, table);
    return first + second;
}

// Eight valid units from `at` into dst, which has room for `room` bytes and
// for the stores of 16 bytes the vector kinds make (at most 16 bytes past
// their own); gives the bytes written, *consumed the units taken (fewer than
// eight where a pair straddles the block's end).
inline std::size_t encode_block(const char16_t* at, char* dst, std::size_t room, const utf16_step_table& table,
                                std::size_t* consumed)
{
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i ascii = lanes_where(units, kNonAsciiBits, 0);
    const __m128i twoByte = lanes_where(units, kAboveTwoByteBits, 0);
    const unsigned asciiMask = lane_bits(ascii, _mm_setzero_si128());
    *consumed = kUnitsPerVector;
    if (asciiMask == kVectorMask) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(units, units));
        return kUnitsPerVector;
    }
    const unsigned twoByteMask = lane_bits(twoByte, _mm_setzero_si128());
    if (twoByteMask == kVectorMask) {
        return two_byte_block(units, ascii, asciiMask, dst, table);
    }
    if (lane_bits(lanes_where(units, kSurrogateBits, kSurrogateValue), _mm_setzero_si128()) == 0) {
        return three_byte_block(units, ascii, twoByte, asciiMask, twoByteMask, dst, table);
    }
    const progress done = encode_utf8_scalar(at, kUnitsPerVector, dst, room);
    *consumed = done.consumed;
    return done.written;
}

// Encodes the valid units [in, in + v.units), which take v.bytes, into out,
// step by step: step(at, dst, room, table, &consumed) takes up to stepUnits
// units with the contract of encode_block. Steps write straight to out while
// enough units lie ahead to overwrite what their stores leave past their own
// bytes; nearer the end they write to a spare area and only their own bytes
// are copied.
template <class Step>
std::size_t transcode_valid(const char16_t* in, const validated& v, char* out, Step step, std::size_t stepUnits)
{
    const utf16_step_table& table = utf16_steps();
    alignas(kVectorBytes) char spare[kSpareBytes];
    std::size_t i = 0;
    std::size_t o = 0;
    while (v.units - i >= stepUnits) {
        const bool direct = v.units - i >= stepUnits + kDirectSlackUnits;
        std::size_t consumed = 0;
        const std::size_t n = step(in + i, direct ? out + o : spare, direct ? v.bytes - o : kSpareBytes, table, &consumed);
        if (!direct) {
            std::memcpy(out + o, spare, n);
        }
        // Valid units always make progress; a step that took none would
        // repeat for ever.
        if (consumed == 0) {
            break;
        }
        i += consumed;
        o += n;
    }
    const progress tail = encode_utf8_scalar(in + i, v.units - i, out + o, v.bytes - o);
    return o + tail.written;
}

// The whole vector encoder over a block check for blocks of blockUnits and a
// transcoding step of up to stepUnits.
template <class Block, class Step>
progress encode_vector(const char16_t* in, std::size_t length, char* out, std::size_t room, Block block,
                       std::size_t blockUnits, Step step, std::size_t stepUnits)
{
    const validated v = validate(in, length, room, block, blockUnits);
    const std::size_t written = transcode_valid(in, v, out, step, stepUnits);
    const progress rest = encode_utf8_scalar(in + v.units, length - v.units, out + written, room - written);
    return {v.units + rest.consumed, written + rest.written};
}

}  // namespace
}  // namespace fl::i18n::fast
