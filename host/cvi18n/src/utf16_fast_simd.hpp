#pragma once

// The vector UTF-16 encoder, written once over the vector types of
// simd_vector.hpp and instantiated in the source built for each instruction
// set; internal linkage, as there.
//
// The encoder runs in two passes (Lemire and Mula's method for the second):
// 1. Validation: per block of units, masks of high and low surrogates show
//    whether every high one is followed by a low one and every low one
//    preceded by a high one (the low mask must equal the high mask shifted on
//    by one unit); the UTF-8 length of each unit (1, 2 or 3 bytes, 2 for each
//    half of a pair) is summed so that the validated prefix also fits the room.
// 2. Transcoding of the validated prefix, half a vector of units a step (a
//    group of eight per 128 bits): ASCII units
//    are narrowed; units below U+0800 become two bytes in their 16-bit lane
//    and a table of shuffles, indexed by the mask of ASCII units, keeps each
//    unit's own bytes; other units of the basic plane are widened four at a
//    time into 32-bit lanes of three bytes, compacted the same way. Blocks
//    that hold a surrogate pair go through the scalar encoder.
// The scalar encoder then goes on from the end of the validated prefix to the
// exact first lone surrogate or the end of the room.

#include "simd_vector.hpp"
#include "utf16_fast.hpp"

#include <cstring>

namespace fl::i18n::fast {
namespace {

constexpr std::uint16_t kNonAsciiBits = 0xFF80;
constexpr std::uint16_t kAboveTwoByteBits = 0xF800;
constexpr std::uint16_t kSurrogateBits = 0xF800;
constexpr std::uint16_t kSurrogateValue = 0xD800;
constexpr std::uint16_t kHalfBits = 0xFC00;
constexpr std::uint16_t kHighValue = 0xD800;
constexpr std::uint16_t kLowValue = 0xDC00;
constexpr std::uint16_t kLongestBasic = 3;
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

template <class V>
typename V::reg lanes_where(typename V::reg units, std::uint16_t bits, std::uint16_t value)
{
    return V::eq16(V::and_(units, V::splat16(bits)), V::splat16(value));
}

// Each unit's UTF-8 length, as 3 less one for an ASCII unit, one for a unit
// below U+0800 and one for half of a pair.
template <class V>
typename V::reg unit_lengths(typename V::reg units)
{
    const typename V::reg lengths = V::add16(V::splat16(kLongestBasic), lanes_where<V>(units, kNonAsciiBits, 0));
    return V::add16(V::add16(lengths, lanes_where<V>(units, kAboveTwoByteBits, 0)),
                    lanes_where<V>(units, kSurrogateBits, kSurrogateValue));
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

// The units of two vectors from `at`: whether their pairs are whole, and
// their bytes (lengths at most 3, so bytes suffice).
template <class V>
bool check_block(const char16_t* at, unsigned carryIn, unsigned* carryOut, std::size_t* bytes)
{
    constexpr std::size_t kUnits = V::kBytes / 2;
    const typename V::reg first = V::load(at);
    const typename V::reg second = V::load(at + kUnits);
    const unsigned high =
        V::lane_bits(lanes_where<V>(first, kHalfBits, kHighValue), lanes_where<V>(second, kHalfBits, kHighValue));
    const unsigned low =
        V::lane_bits(lanes_where<V>(first, kHalfBits, kLowValue), lanes_where<V>(second, kHalfBits, kLowValue));
    *bytes = V::sum_bytes(V::pack_bytes(unit_lengths<V>(first), unit_lengths<V>(second)));
    return pairs_whole(high, low, carryIn, 2 * kUnits, carryOut);
}

// Room for what any step writes: at most 16 units of 3 bytes, and a store of
// 16 bytes starting before the last of them.
constexpr std::size_t kSpareBytes = 64;
// Units that must lie ahead of a block before its stores may go straight to
// the caller: a block's stores reach up to 16 bytes past its own, which the
// next 16 units, each of at least one byte, overwrite.
constexpr std::size_t kDirectSlackUnits = 16;

// Each group's bytes packed by its shuffle and stored one after the other at
// dst; gives the bytes the shuffles keep.
template <class V>
KESTREL_KERNEL_PART std::size_t store_packed(typename V::reg lanes, const utf16_shuffle* const* shuffles, char* dst)
{
    const group_row* rows[V::kGroups];
    std::size_t lengths[V::kGroups];
    std::size_t total = 0;
    for (std::size_t g = 0; g < V::kGroups; ++g) {
        rows[g] = &shuffles[g]->bytes;
        lengths[g] = shuffles[g]->length;
        total += lengths[g];
    }
    V::store_groups(dst, V::shuffle(lanes, V::rows(rows)), lengths);
    return total;
}

// Units below U+0800: each lane's first byte, and its second where the
// unit is not ASCII, packed per group of eight by the ASCII bits.
template <class V>
KESTREL_KERNEL_PART std::size_t two_byte_step(typename V::reg units, typename V::reg ascii, std::uint32_t asciiBits, char* dst,
                          const utf16_step_table& table)
{
    const typename V::reg lead = V::or_(V::template shr16<kPayloadShift>(units), V::splat16(kLead2Bits));
    const typename V::reg second = V::or_(V::and_(units, V::splat16(kPayload)), V::splat16(kContinuationBits));
    const typename V::reg lanes = V::blend(V::or_(lead, V::template shl16<kSecondByte>(second)), units, ascii);
    const utf16_shuffle* shuffles[V::kGroups];
    for (std::size_t g = 0; g < V::kGroups; ++g) {
        shuffles[g] = &table.twoByte[asciiBits >> (g * kUnitsPerVector) & kVectorMask];
    }
    return store_packed<V>(lanes, shuffles, dst);
}

// Units of the basic plane, none a surrogate, four to each 128 bits in
// 32-bit lanes of three bytes (part 0 or 1 of the step's units), packed by
// their ASCII and below-U+0800 bits.
template <class V>
KESTREL_KERNEL_PART std::size_t three_byte_part(typename V::reg units, typename V::reg ascii, typename V::reg twoByte,
                            std::uint32_t asciiBits, std::uint32_t twoByteBits, int part, char* dst,
                            const utf16_step_table& table)
{
    using reg = typename V::reg;
    const reg wide = V::widen32(units, part);
    const reg last = V::or_(V::and_(wide, V::splat32(kPayload)), V::splat32(kContinuationBits));
    const reg middle =
        V::or_(V::and_(V::template shr32<kPayloadShift>(wide), V::splat32(kPayload)), V::splat32(kContinuationBits));
    const reg three = V::or_(V::or_(V::or_(V::template shr32<kThirdShift>(wide), V::splat32(kLead3Bits)),
                                    V::template shl32<kSecondByte>(middle)),
                             V::template shl32<kThirdByte>(last));
    const reg two = V::or_(V::or_(V::template shr32<kPayloadShift>(wide), V::splat32(kLead2Bits)),
                           V::template shl32<kSecondByte>(last));
    const reg lanes =
        V::blend(V::blend(three, two, V::widen_mask32(twoByte, part)), wide, V::widen_mask32(ascii, part));
    const utf16_shuffle* shuffles[V::kGroups];
    for (std::size_t g = 0; g < V::kGroups; ++g) {
        // The four units of this part in group g's 128 bits.
        const unsigned first = static_cast<unsigned>(part) * static_cast<unsigned>(V::kGroups * kUnitsPerHalf) +
                               static_cast<unsigned>(g * kUnitsPerHalf);
        shuffles[g] = &table.threeByte[(asciiBits >> first & kHalfMask) | (twoByteBits >> first & kHalfMask)
                                                                              << kUnitsPerHalf];
    }
    return store_packed<V>(lanes, shuffles, dst);
}

// Half a vector of valid units from `at` into dst, which has room for `room`
// bytes and for the stores of 16 bytes the vector kinds make (at most 16
// bytes past their own); gives the bytes written, *consumed the units taken
// (fewer where a pair straddles the step's end). A step that holds a
// surrogate goes through the step of the narrower vector type, half as many
// units, or the scalar encoder.
template <class V>
std::size_t encode_step(const char16_t* at, char* dst, std::size_t room, const utf16_step_table& table,
                        std::size_t* consumed)
{
    constexpr std::size_t kUnits = V::kBytes / 2;
    constexpr std::uint32_t kAll = (std::uint32_t{1} << kUnits) - 1;
    const typename V::reg units = V::load(at);
    const typename V::reg ascii = lanes_where<V>(units, kNonAsciiBits, 0);
    const std::uint32_t asciiBits = V::lane_bits(ascii);
    *consumed = kUnits;
    if (asciiBits == kAll) {
        V::store_narrowed(dst, units);
        return kUnits;
    }
    const typename V::reg twoByte = lanes_where<V>(units, kAboveTwoByteBits, 0);
    const std::uint32_t twoByteBits = V::lane_bits(twoByte);
    if (twoByteBits == kAll) {
        return two_byte_step<V>(units, ascii, asciiBits, dst, table);
    }
    if (V::lane_bits(lanes_where<V>(units, kSurrogateBits, kSurrogateValue)) != 0) {
        if constexpr (V::kHasNarrower) {
            return encode_step<typename V::narrower>(at, dst, room, table, consumed);
        }
        const progress done = encode_utf8_scalar(at, kUnits, dst, room);
        *consumed = done.consumed;
        return done.written;
    }
    const std::size_t first = three_byte_part<V>(units, ascii, twoByte, asciiBits, twoByteBits, 0, dst, table);
    return first + three_byte_part<V>(units, ascii, twoByte, asciiBits, twoByteBits, 1, dst + first, table);
}

// Encodes the valid units [in, in + v.units), which take v.bytes, into out,
// step by step: step(at, dst, room, table, &consumed) takes up to stepUnits
// units with the contract of encode_step. Steps write straight to out while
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

namespace fl::i18n::fast {
namespace {

// The same over the block check and the step of V.
template <class V>
progress encode_vector(const char16_t* in, std::size_t length, char* out, std::size_t room)
{
    return encode_vector(
        in, length, out, room,
        [](const char16_t* at, unsigned carryIn, unsigned* carryOut, std::size_t* bytes) {
            return check_block<V>(at, carryIn, carryOut, bytes);
        },
        V::kBytes,
        [](const char16_t* at, char* dst, std::size_t room, const utf16_step_table& table, std::size_t* consumed) {
            return encode_step<V>(at, dst, room, table, consumed);
        },
        V::kBytes / 2);
}

}  // namespace
}  // namespace fl::i18n::fast
