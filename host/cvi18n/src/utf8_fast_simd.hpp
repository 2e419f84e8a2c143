#pragma once

// The vector UTF-8 decoder, written once over the vector types of
// simd_vector.hpp and instantiated in the source built for each instruction
// set; internal linkage, as there.
//
// The decoder takes the input in 64-byte blocks, in one pass:
// 1. Validation (Keiser and Lemire's lookup method): each byte, together with
//    the one to three bytes before it, is classified through three 16-entry
//    tables (high nibble of the previous byte, its low nibble, high nibble of
//    this byte) whose entries are bit sets of the errors the pair can show; the
//    AND of the three is non-zero exactly where a pair is wrong. Whether the
//    byte must be the third or fourth of a sequence comes from the bytes two
//    and three back.
// 2. Transcoding at fixed positions, a vector of positions a step: every
//    position gets, in a 16-bit lane, the unit a character starting there
//    makes (from its byte and the three after it, loaded as pairs a byte
//    apart for the even and the odd positions; for a 4-byte character the
//    high surrogate at its first byte and the low one at its second); a table
//    of byte shuffles indexed by the positions where units start then packs
//    each group of eight lanes, and the output moves on by their count. No
//    step waits on a table entry of the step before, and blocks of ASCII are
//    widened at once.
//    A block is transcoded once the block after it has passed validation:
//    its stores reach past its own units, and the next block's units cover
//    them. The last blocks, or those before a block that fails, are
//    validated and transcoded on a copy padded with zeros, exactly.
// 3. The scalar decoder takes over where validation stopped, up to the exact
//    first invalid or cut sequence, or the end of the room.
//
// The AVX-512 decoder transcodes in a pass of its own after the validation,
// over pieces small enough to stay in the first-level cache
// (decode_in_pieces).

#include "simd_vector.hpp"
#include "utf8_fast.hpp"

#include <cstring>

namespace fl::i18n::fast {
namespace {

// Error classes of a pair of bytes (previous, current).
constexpr std::uint8_t kTooShort = 1 << 0;      // a first byte not followed by a continuation
constexpr std::uint8_t kTooLong = 1 << 1;       // an ASCII byte followed by a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;     // E0 followed by 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;      // F4 followed by 90..BF, or F5..FF followed by 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;     // ED followed by A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;     // C0 or C1 followed by a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF followed by 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 followed by 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;      // two continuations: wrong unless a third or fourth byte
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;  // classes decided by the high nibbles alone

// The three classification tables, each row labelled with the nibble that indexes it.
constexpr group_row kByte1High = {
    // by the high nibble of the previous byte
    kTooLong,                                         // 0000 ASCII
    kTooLong,                                         // 0001
    kTooLong,                                         // 0010
    kTooLong,                                         // 0011
    kTooLong,                                         // 0100
    kTooLong,                                         // 0101
    kTooLong,                                         // 0110
    kTooLong,                                         // 0111
    kTwoConts,                                        // 1000 continuation
    kTwoConts,                                        // 1001
    kTwoConts,                                        // 1010
    kTwoConts,                                        // 1011
    kTooShort | kOverlong2,                           // 1100 first of two (C0, C1 overlong)
    kTooShort,                                        // 1101
    kTooShort | kOverlong3 | kSurrogate,              // 1110 first of three
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,  // 1111 first of four
};
constexpr group_row kByte1Low = {
    // by the low nibble of the previous byte
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // 0000 C0, E0, F0
    kCarry | kOverlong2,                            // 0001 C1
    kCarry,                                         // 0010
    kCarry,                                         // 0011
    kCarry | kTooLarge,                             // 0100 F4
    kCarry | kTooLarge | kTooLarge1000,             // 0101 F5
    kCarry | kTooLarge | kTooLarge1000,             // 0110
    kCarry | kTooLarge | kTooLarge1000,             // 0111
    kCarry | kTooLarge | kTooLarge1000,             // 1000
    kCarry | kTooLarge | kTooLarge1000,             // 1001
    kCarry | kTooLarge | kTooLarge1000,             // 1010
    kCarry | kTooLarge | kTooLarge1000,             // 1011
    kCarry | kTooLarge | kTooLarge1000,             // 1100
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // 1101 ED
    kCarry | kTooLarge | kTooLarge1000,             // 1110
    kCarry | kTooLarge | kTooLarge1000,             // 1111
};
constexpr group_row kByte2High = {
    // by the high nibble of the current byte
    kTooShort,                                                                    // 0000 ASCII
    kTooShort,                                                                    // 0001
    kTooShort,                                                                    // 0010
    kTooShort,                                                                    // 0011
    kTooShort,                                                                    // 0100
    kTooShort,                                                                    // 0101
    kTooShort,                                                                    // 0110
    kTooShort,                                                                    // 0111
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,  // 1000 80..8F
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                   // 1001 90..9F
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // 1010 A0..AF
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                   // 1011 B0..BF
    kTooShort,                                                                    // 1100 first bytes
    kTooShort,                                                                    // 1101
    kTooShort,                                                                    // 1110
    kTooShort,                                                                    // 1111
};

// Bytes of a block's last three above these start a sequence the block cuts.
constexpr group_row kIncompleteTail = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xEF,  // third from last: a first byte of four
    0xDF,  // second from last: of three or four
    0xBF,  // last: any first byte
};
constexpr std::uint8_t kNoCutFill = 0xFF;

// Subtracted with saturation, these leave the high bit set exactly for a first
// byte of three or more bytes (two back) or of four bytes (three back).
constexpr std::uint8_t kThirdByteBias = 0xE0 - 0x80;
constexpr std::uint8_t kFourthByteBias = 0xF0 - 0x80;
constexpr std::uint8_t kNibble = 0x0F;
constexpr std::uint8_t kHighBit = 0x80;
// As signed bytes, continuations (0x80..0xBF) are at most this, and first
// bytes of four (0xF0..0xFF) above the second.
constexpr std::uint8_t kLastContinuation = 0xBF;
constexpr std::uint8_t kLastBeforeFourByte = 0xEF;
constexpr std::uint8_t kLastTwoByteLead = 0xDF;
constexpr std::size_t kLongestUtf8 = 4;

constexpr std::size_t kBlockBytes = 64;
// The decoder that validates and transcodes in separate passes takes turns
// over pieces of this many bytes, so that the second pass finds them in cache.
constexpr std::size_t kPieceBytes = 16 * 1024;

template <class V>
typename V::reg high_nibbles(typename V::reg bytes)
{
    return V::and_(V::template shr16<4>(bytes), V::splat8(kNibble));
}

// The error bits of a vector of bytes given the vector before them (zero at the start).
template <class V>
KESTREL_KERNEL_PART typename V::reg check_vector(typename V::reg input, typename V::reg prev)
{
    const typename V::reg prev1 = V::template before<1>(input, prev);
    const typename V::reg special =
        V::and_(V::and_(V::lookup(V::table(kByte1High), high_nibbles<V>(prev1)),
                        V::lookup(V::table(kByte1Low), V::and_(prev1, V::splat8(kNibble)))),
                V::lookup(V::table(kByte2High), high_nibbles<V>(input)));
    const typename V::reg mustContinue =
        V::and_(V::or_(V::subs_u8(V::template before<2>(input, prev), V::splat8(kThirdByteBias)),
                       V::subs_u8(V::template before<3>(input, prev), V::splat8(kFourthByteBias))),
                V::splat8(kHighBit));
    return V::xor_(mustContinue, special);
}

// A 64-byte block in vectors.
template <class V>
struct block_vectors {
    static constexpr std::size_t kCount = kBlockBytes / V::kBytes;
    typename V::reg v[kCount];

    KESTREL_KERNEL_PART explicit block_vectors(const unsigned char* at)
    {
        for (std::size_t i = 0; i < kCount; ++i) {
            v[i] = V::load(at + i * V::kBytes);
        }
    }
};

// The state of a validation between 64-byte blocks.
template <class V>
struct validation {
    typename V::reg prev = V::zero();
    typename V::reg prevIncomplete = V::zero();

    // Whether the block is valid after the ones before it.
    KESTREL_KERNEL_PART bool passes(const block_vectors<V>& block)
    {
        using reg = typename V::reg;
        constexpr std::size_t kLast = block_vectors<V>::kCount - 1;
        reg any = block.v[0];
        for (std::size_t i = 1; i <= kLast; ++i) {
            any = V::or_(any, block.v[i]);
        }
        reg error = prevIncomplete;
        if (V::high_bits(any) == 0) {
            prevIncomplete = V::zero();
        } else {
            // A sequence the block before cut shows in the first check.
            error = check_vector<V>(block.v[0], prev);
            for (std::size_t i = 1; i <= kLast; ++i) {
                error = V::or_(error, check_vector<V>(block.v[i], block.v[i - 1]));
            }
            prevIncomplete = V::subs_u8(block.v[kLast], V::last_group(kIncompleteTail, kNoCutFill));
        }
        prev = block.v[kLast];
        return !V::any(error);
    }

    bool passes(const unsigned char* at) { return passes(block_vectors<V>(at)); }
};

// How many leading bytes of in[0, length) are valid, whole characters, as far
// as the blocks decide it: the last bytes, fewer than a block, are checked as
// a block padded with zeros (ASCII), up to the end of their last whole
// character. Where a block fails, the scalar decoder goes on from the end of
// the last whole character before it.
template <class V>
std::size_t validated_length(const unsigned char* in, std::size_t length)
{
    validation<V> state;
    std::size_t pos = 0;
    for (; length - pos >= kBlockBytes; pos += kBlockBytes) {
        if (!state.passes(in + pos)) {
            break;
        }
    }
    const char* const begin = reinterpret_cast<const char*>(in);
    if (length - pos < kBlockBytes && length != pos) {
        const auto whole = static_cast<std::size_t>(complete_utf8_end(begin + pos, begin + length) - (begin + pos));
        unsigned char padded[kBlockBytes] = {};
        std::memcpy(padded, in + pos, whole);
        if (state.passes(padded)) {
            return pos + whole;
        }
    }
    return static_cast<std::size_t>(complete_utf8_end(begin, begin + pos) - begin);
}

// Row m packs the 16-bit lanes whose bits are set in m (bit j for lane j) to
// the front, in order, and zeroes the rest.
struct unit_pack_rows {
    group_row rows[1u << kGroupLanes];
};

constexpr std::uint8_t kZeroByte = 0x80;  // a shuffle index that yields a zero byte

constexpr unit_pack_rows make_unit_pack_rows()
{
    unit_pack_rows table{};
    for (std::size_t m = 0; m < (1u << kGroupLanes); ++m) {
        std::size_t n = 0;
        for (std::size_t lane = 0; lane < kGroupLanes; ++lane) {
            if ((m >> lane & 1) != 0) {
                table.rows[m][n++] = static_cast<std::uint8_t>(2 * lane);
                table.rows[m][n++] = static_cast<std::uint8_t>(2 * lane + 1);
            }
        }
        while (n < kGroupBytes) {
            table.rows[m][n++] = kZeroByte;
        }
    }
    return table;
}

alignas(kGroupBytes) constexpr unit_pack_rows kUnitPackRows = make_unit_pack_rows();

constexpr std::uint16_t kLowByte = 0x00FF;
constexpr std::uint16_t kLastAscii = 0x7F;
// A position's byte b0 and the next, b1, in a 16-bit lane (b0 low), masked
// and weighted into (b0 & 0x1F) * 64 + (b1 & 0x3F) by one multiply-add: the
// code point of a character of two bytes, and the top ten bits of one of
// three (whose first byte has bit 4 clear).
constexpr std::uint16_t kLeadAndTailMask = 0x3F1F;
constexpr std::uint16_t kLeadAndTailWeights = 0x0140;  // b0 times 64, b1 times 1
constexpr std::uint8_t kSixBits = 0x3F;
constexpr std::uint16_t kLowSurrogatePayload = 0x3FF;
constexpr std::uint16_t kLowSurrogateBase = 0xDC00;
// A 4-byte character's code point above ten bits, plus this, is its high
// surrogate: 0xD800 - (0x10000 >> 10).
constexpr std::uint16_t kHighSurrogateBias = 0xD7C0;
constexpr int kPayloadShift = 6;
constexpr int kHighSurrogateShift = 4;
constexpr std::uint32_t kGroupMask = (1u << kGroupLanes) - 1;

// Per byte of a block, whether it is not a continuation (starts), starts a
// 4-byte character (fourLeads) or is not ASCII (high).
struct block_bits {
    std::uint64_t high = 0;
    std::uint64_t starts = 0;
    std::uint64_t fourLeads = 0;
};

template <class V>
KESTREL_KERNEL_PART block_bits classify_block(const block_vectors<V>& block)
{
    block_bits bits;
    for (std::size_t i = 0; i < block_vectors<V>::kCount; ++i) {
        const typename V::reg bytes = block.v[i];
        const unsigned shift = static_cast<unsigned>(i * V::kBytes);
        const std::uint64_t high = V::high_bits(bytes);
        bits.high |= high << shift;
        bits.starts |= std::uint64_t{V::high_bits(V::gt_s8(bytes, V::splat8(kLastContinuation)))} << shift;
        bits.fourLeads |= (std::uint64_t{V::high_bits(V::gt_s8(bytes, V::splat8(kLastBeforeFourByte)))} & high) << shift;
    }
    return bits;
}

// For the positions of one parity (every other byte), each in a 16-bit lane
// as a pair of its byte and the next, with the pair after that in `next`.
template <class V>
struct lane_units {
    typename V::reg lead;   // the position's byte
    typename V::reg three;  // the unit of a 3-byte character starting there
    typename V::reg units;  // the unit of a 1-, 2- or 3-byte character starting there
};

// The constants of the transcoding, made once for a loop of blocks.
template <class V>
struct unit_constants {
    typename V::reg lowByte = V::opaque(V::splat16(kLowByte));
    typename V::reg leadAndTailMask = V::opaque(V::splat16(kLeadAndTailMask));
    typename V::reg leadAndTailWeights = V::opaque(V::splat16(kLeadAndTailWeights));
    typename V::reg sixBits = V::opaque(V::splat16(kSixBits));
    typename V::reg lastAscii = V::opaque(V::splat16(kLastAscii));
    typename V::reg lastTwoByteLead = V::opaque(V::splat16(kLastTwoByteLead));
};

template <class V>
KESTREL_KERNEL_PART lane_units<V> units_at(typename V::reg pair, typename V::reg next, const unit_constants<V>& c)
{
    lane_units<V> u;
    u.lead = V::and_(pair, c.lowByte);
    const typename V::reg two = V::mul_add_bytes(V::and_(pair, c.leadAndTailMask), c.leadAndTailWeights);
    // The shift also drops the bit 4 a first byte of four keeps.
    u.three = V::or_(V::template shl16<kPayloadShift>(two), V::and_(next, c.sixBits));
    const typename V::reg units = V::blend(u.lead, two, V::gt_s16(u.lead, c.lastAscii));
    u.units = V::blend(units, u.three, V::gt_s16(u.lead, c.lastTwoByteLead));
    return u;
}

// Where a 4-byte character starts, its first byte's three payload bits stand
// where a first of three's four would, bit 3 clear, so `three` holds the code
// point's top sixteen bits there, and its low ten bits at the second byte.
template <class V>
KESTREL_KERNEL_PART typename V::reg high_surrogate(typename V::reg three)
{
    return V::add16(V::template shr16<kHighSurrogateShift>(three), V::splat16(kHighSurrogateBias));
}

template <class V>
KESTREL_KERNEL_PART typename V::reg low_surrogate(typename V::reg three)
{
    return V::or_(V::and_(three, V::splat16(kLowSurrogatePayload)), V::splat16(kLowSurrogateBase));
}

// The pack shuffle of each group of `units` whose lanes are the positions
// 16g + half .. 16g + half + 7, by the bits of those positions in starts.
template <class V>
KESTREL_KERNEL_PART typename V::reg pack_rows(std::uint32_t starts, unsigned half)
{
    const group_row* each[V::kGroups];
    for (std::size_t g = 0; g < V::kGroups; ++g) {
        each[g] = &kUnitPackRows.rows[starts >> (half + g * 2 * kGroupLanes) & kGroupMask];
    }
    return V::rows(each);
}

// The units of the characters that start in the V::kBytes positions at `at`
// (and the three bytes after them readable), given the bits of those
// positions (bit 0 for `at`): starts, fourLeads, and whether the byte before
// `at` starts a 4-byte character (whose low surrogate then belongs to the
// first position). Every position gets in a 16-bit lane the unit a character
// starting there makes, from two loads a byte apart, one for the even and
// one for the odd positions, and the two after each; the units of the
// positions where units start are packed per group of eight. Stores whole
// groups, up to 8 units past its own; gives the units written at out.
template <class V>
KESTREL_KERNEL_PART std::size_t transcode_span(const unsigned char* at, std::uint32_t starts, std::uint32_t fourLeads,
                                               std::uint32_t carryIn, char16_t* out, const unit_constants<V>& c)
{
    using reg = typename V::reg;
    lane_units<V> even = units_at<V>(V::load(at), V::load(at + 2), c);
    lane_units<V> odd = units_at<V>(V::load(at + 1), V::load(at + 3), c);
    std::uint32_t unitStarts = starts;
    if ((fourLeads | carryIn) != 0) {
        const reg evenFour = V::gt_s16(even.lead, V::splat16(kLastBeforeFourByte));
        const reg oddFour = V::gt_s16(odd.lead, V::splat16(kLastBeforeFourByte));
        even.units = V::blend(even.units, high_surrogate<V>(even.three), evenFour);
        odd.units = V::blend(odd.units, high_surrogate<V>(odd.three), oddFour);
        // The low surrogate's position follows the first byte: an odd one the
        // even position of its lane, an even one the odd position a lane
        // before it (or the byte before `at`).
        odd.units = V::blend(odd.units, low_surrogate<V>(odd.three), evenFour);
        even.units = V::blend(even.units, low_surrogate<V>(even.three),
                              V::template before<2>(oddFour, carryIn != 0 ? V::ones() : V::zero()));
        unitStarts |= fourLeads << 1 | carryIn;
    }
    // Positions 16g to 16g + 7 in group g of the first, 16g + 8 to 16g + 15 of the second.
    const reg first = V::shuffle(V::interleave16_low(even.units, odd.units), pack_rows<V>(unitStarts, 0));
    const reg second = V::shuffle(V::interleave16_high(even.units, odd.units), pack_rows<V>(unitStarts, kGroupLanes));
    std::size_t o = 0;
    for (std::size_t g = 0; g < V::kGroups; ++g) {
        const std::uint32_t groupStarts = unitStarts >> (g * 2 * kGroupLanes);
        V::store_group(out + o, first, g);
        o += static_cast<std::size_t>(__builtin_popcount(groupStarts & kGroupMask));
        V::store_group(out + o, second, g);
        o += static_cast<std::size_t>(__builtin_popcount(groupStarts >> kGroupLanes & kGroupMask));
    }
    return o;
}

// The units of the characters that start in the 64-byte block at `at`
// (whose bytes and the three after it are readable), with its bits, written
// at out with stores that may reach 8 units past them; fourCarry says
// whether the byte before the block starts a 4-byte character, and is set
// for the next block.
template <class V>
KESTREL_KERNEL_PART std::size_t transcode_block(const unsigned char* at, const block_bits& bits, char16_t* out,
                                                std::uint64_t* fourCarry, const unit_constants<V>& c)
{
    constexpr std::uint64_t kSpanMask = (std::uint64_t{1} << V::kBytes) - 1;
    if (bits.high == 0) {
        for (std::size_t i = 0; i < kBlockBytes / V::kBytes; ++i) {
            V::store_widened(reinterpret_cast<std::uint16_t*>(out + i * V::kBytes), V::load(at + i * V::kBytes));
        }
        *fourCarry = 0;
        return kBlockBytes;
    }
    // Bit r: the byte before position r starts a 4-byte character.
    const std::uint64_t afterFour = bits.fourLeads << 1 | *fourCarry;
    std::size_t o = 0;
    for (std::size_t r = 0; r < kBlockBytes; r += V::kBytes) {
        o += transcode_span<V>(at + r, static_cast<std::uint32_t>(bits.starts >> r & kSpanMask),
                               static_cast<std::uint32_t>(bits.fourLeads >> r & kSpanMask),
                               static_cast<std::uint32_t>(afterFour >> r & 1), out + o, c);
    }
    *fourCarry = bits.fourLeads >> (kBlockBytes - 1);
    return o;
}

// The last bytes of in[0, length) that the blocks take, on a copy padded with
// zeros, so that nothing is read past them or written past their units: up
// to two blocks, cut before their last character when it is cut, of which the
// first `checked` bytes passed validation leaving `state`; the rest are
// validated, and the valid ones transcoded into a spare area and copied to
// out, after text whose last byte starts a 4-byte character when fourCarry
// is set. The zeros are ASCII characters of one unit each, which come last
// and are left out. Gives what it took and wrote.
template <class V>
progress finish_exactly(const unsigned char* in, std::size_t length, std::size_t checked, validation<V> state,
                        std::uint64_t fourCarry, char16_t* out)
{
    constexpr std::size_t kMost = 2 * kBlockBytes;
    const auto* const begin = reinterpret_cast<const char*>(in);
    const std::size_t take = length < kMost ? length : kMost;
    const auto whole = static_cast<std::size_t>(complete_utf8_end(begin, begin + take) - begin);
    // Room for the three bytes a block reads after it.
    unsigned char padded[kMost + kBlockBytes] = {};
    std::memcpy(padded, in, whole);
    // Up to the block that holds the end of the whole characters, which may
    // be the block of zeros after them: a sequence the last block leaves cut
    // (a lead byte that ends it, say) shows only in the block after it.
    std::size_t pos = checked;
    while (pos <= whole && state.passes(padded + pos)) {
        pos += kBlockBytes;
    }
    std::size_t valid = whole;
    if (pos <= whole) {
        const auto* const copy = reinterpret_cast<const char*>(padded);
        valid = static_cast<std::size_t>(complete_utf8_end(copy, copy + pos) - copy);
        std::memset(padded + valid, 0, whole - valid);
    }
    char16_t spare[kMost + kGroupLanes];
    const unit_constants<V> constants;
    std::size_t units = 0;
    std::size_t r = 0;
    for (; r < valid; r += kBlockBytes) {
        const block_vectors<V> block(padded + r);
        units += transcode_block<V>(padded + r, classify_block<V>(block), spare + units, &fourCarry, constants);
    }
    units -= r - valid;
    std::memcpy(out, spare, units * sizeof(char16_t));
    return {valid, units};
}

// The leading ASCII of in[0, limit), widened a vector at a time; gives the
// bytes taken. It needs no validation and makes one unit a byte.
template <class V>
std::size_t widen_leading_ascii(const unsigned char* in, std::size_t limit, char16_t* out)
{
    std::size_t lead = 0;
    while (limit - lead >= V::kBytes) {
        const typename V::reg bytes = V::load(in + lead);
        if (V::high_bits(bytes) != 0) {
            break;
        }
        V::store_widened(reinterpret_cast<std::uint16_t*>(out + lead), bytes);
        lead += V::kBytes;
    }
    return lead;
}

// The vector decoder in two passes, over the validation of V and a
// transcoder of validated text: transcode(valid, n, units) writes at units
// exactly the units of valid[0, n), whole valid characters, and gives what
// it took and wrote; it may take less than all where validation let
// something wrong through, so that the scalar pass decides.
template <class V, class Transcode>
progress decode_in_pieces(const char* in, std::size_t length, char16_t* out, std::size_t room, Transcode transcode)
{
    // A byte never makes more than one unit, so as many bytes as the room
    // holds fit whatever they are.
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    const std::size_t limit = length < room ? length : room;
    std::size_t consumed = widen_leading_ascii<V>(bytes, limit, out);
    std::size_t written = consumed;
    while (consumed != limit) {
        const std::size_t piece = limit - consumed < kPieceBytes ? limit - consumed : kPieceBytes;
        const std::size_t checked = validated_length<V>(bytes + consumed, piece);
        if (checked == 0) {
            break;
        }
        const progress done = transcode(bytes + consumed, checked, out + written);
        consumed += done.consumed;
        written += done.written;
        if (done.consumed != checked) {
            break;
        }
    }
    const progress rest = decode_utf8_scalar(in + consumed, length - consumed, out + written, room - written);
    return {consumed + rest.consumed, written + rest.written};
}

// valid_utf8_length over the validation of V: blocks as far as they pass,
// then the scalar validation to the exact end.
template <class V>
std::size_t valid_length_vector(const char* in, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    const std::size_t checked = validated_length<V>(bytes, length);
    return checked + valid_utf8_length_scalar(in + checked, length - checked);
}

// The vector decoder in one pass: each block is validated, then the block
// before it is transcoded straight into out, so that its stores past its own
// units always fall under those of the valid block after it. Where a block
// fails, or fewer than two blocks are left, the rest is validated and
// transcoded exactly, and the scalar decoder goes on from there to the
// exact end.
template <class V>
progress decode_vector(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    // A byte never makes more than one unit, so as many bytes as the room
    // holds fit whatever they are.
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    const std::size_t limit = length < room ? length : room;
    std::size_t p = widen_leading_ascii<V>(bytes, limit, out);
    std::size_t o = p;
    // Validated after the blocks before p, and block p too when `checked` is a block.
    validation<V> state;
    std::size_t checked = 0;
    std::uint64_t fourCarry = 0;
    if (limit - p >= 2 * kBlockBytes) {
        const block_vectors<V> first(bytes + p);
        validation<V> afterFirst = state;
        if (afterFirst.passes(first)) {
            state = afterFirst;
            checked = kBlockBytes;
            block_bits bits = classify_block<V>(first);
            const unit_constants<V> constants;
            while (limit - p >= 2 * kBlockBytes) {
                const block_vectors<V> next(bytes + p + kBlockBytes);
                validation<V> afterNext = state;
                if (!afterNext.passes(next)) {
                    break;
                }
                o += transcode_block<V>(bytes + p, bits, out + o, &fourCarry, constants);
                p += kBlockBytes;
                state = afterNext;
                bits = classify_block<V>(next);
            }
        }
    }
    const progress done = finish_exactly<V>(bytes + p, limit - p, checked, state, fourCarry, out + o);
    p += done.consumed;
    o += done.written;
    const progress rest = decode_utf8_scalar(in + p, length - p, out + o, room - o);
    return {p + rest.consumed, o + rest.written};
}

}  // namespace
}  // namespace fl::i18n::fast
