#pragma once

// The vector UTF-16 encoder, written once over the vector types of
// simd_vector.hpp and instantiated in the source built for each instruction
// set; internal linkage, as there.
//
// One pass, a vector of units a step (Lemire and Mula's method, extended to
// pairs):
// - Validation runs a little ahead of the steps (up to kCheckUnits, so that
//   the units are still in the nearest cache when the steps take them), two
//   vectors at a time: their low-surrogate mask must be their high-surrogate
//   mask moved on by one unit (with the last unit before them). The steps
//   take only validated units, so they need no checks of their own.
// - A step of ASCII units narrows them. Any other step makes a 32-bit lane of
//   up to three bytes of each unit and keeps, per four units, what a table
//   row chosen by two bits a unit says. A pair's character takes its four
//   bytes in two halves: its high surrogate's lane holds the first two (they
//   depend on it alone) and its low surrogate's lane the other two (with the
//   high one's last two bits, from the unit before), so the halves are
//   two-byte units to that table and pairs stay in the vector path, also
//   where one straddles two steps.
// - Stores are 16 bytes wide and may reach past a step's own bytes. A step
//   stores straight into the output only where validated units follow that
//   will overwrite what it leaves past its bytes, and the room holds both;
//   elsewhere it goes to a spare area from which only its own bytes are
//   copied. The scalar encoder goes on from where the steps stop, up to the
//   exact first lone surrogate or the end of the room.

#include "simd_vector.hpp"
#include "utf16_fast.hpp"

#include <cstring>

namespace fl::i18n::fast {
namespace {

constexpr std::uint16_t kNonAsciiBits = 0xFF80;
// u & kAboveTwoByteBits is kHighValue for every surrogate; u & kHalfBits is
// kHighValue for a high one and kLowValue for a low one.
constexpr std::uint16_t kAboveTwoByteBits = 0xF800;
constexpr std::uint16_t kHalfBits = 0xFC00;
constexpr std::uint16_t kHighValue = 0xD800;
constexpr std::uint16_t kLowValue = 0xDC00;
constexpr int kPayloadShift = 6;
constexpr int kThirdShift = 12;
constexpr int kPayload = 0x3F;
constexpr int kContinuationBits = 0x80;
constexpr int kLead2Bits = 0xC0;
constexpr int kLead3Bits = 0xE0;
constexpr int kSecondByte = 8;
constexpr int kThirdByte = 16;

// Units a vector holds, and the bits of its byte masks (two per unit).
template <class V>
constexpr std::size_t kVectorUnits = V::kBytes / 2;
template <class V>
constexpr std::uint32_t kAllByteBits = V::kBytes == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << V::kBytes) - 1;

// Where validation stands: units [0, checked) were looked at, and pairs are
// whole in them but for a high surrogate that ends them (carry) and waits for
// the next unit.
struct pair_check {
    std::size_t checked = 0;
    std::uint32_t carry = 0;
    bool done = false;  // at a lone surrogate, or too few units left to check

    std::size_t valid_end() const { return checked - carry; }
};

// Validation checks this many units at a time, so that they are still in
// the nearest cache when the steps take them.
constexpr std::size_t kCheckUnits = 512;

// In a 16-bit lane: [u & 0x7F, 0x80 | (u & 0x3F)], from [low byte, low byte].
constexpr group_row kLowByteTwice = {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14};
constexpr std::uint16_t kAsciiAndLastBits = 0x3F7F;
constexpr std::uint16_t kLastMark = 0x8000;
// In a 16-bit lane: [lead of three, middle], made lead of two by one bit.
constexpr std::uint16_t kMiddleBits = 0x3F00;
constexpr int kMiddleShift = 2;
constexpr std::uint16_t kLeadMarks = 0x80E0;
constexpr std::uint16_t kLeadTwoBit = 0x4000;
// A byte-mask blend picks the ASCII mask in each lane's low byte, the other in its high byte.
constexpr std::uint16_t kLowBytes = 0x00FF;
// In a pair's high surrogate's lane, the value whose two-byte form is the
// first two bytes of the pair's character: 0xC00 + (((h & 0x3FF) + 0x40) >> 2),
// whose lead byte 0xC0 | 0x30 | (plane >> 2) is 0xF0 | (plane >> 2).
constexpr std::uint16_t kPayloadTen = 0x3FF;
constexpr std::uint16_t kPlaneOffset = 0x40;  // U+10000 >> 10
constexpr int kPlaneShift = 2;
constexpr std::uint16_t kFourByteLead = 0xC00;
// In its low surrogate's lane, the value whose middle and last bytes are the
// pair's last two: (h & 3) << 10 | (l & 0x3FF).
constexpr int kHighBitsShift = 10;
constexpr std::uint16_t kHighBitsAtTen = 0x0C00;

constexpr unsigned kRowBits = 8;
constexpr std::uint32_t kRowMask = 0xFF;
constexpr unsigned kGroupMaskBits = 16;  // of a byte mask

// The vectors the steps use, made once per call.
template <class V>
struct encoder_constants {
    using reg = typename V::reg;
    static reg make(std::uint16_t lanes) { return V::opaque(V::splat16(lanes)); }

    reg nonAscii = make(kNonAsciiBits);
    reg aboveTwoByte = make(kAboveTwoByteBits);
    reg highValue = make(kHighValue);
    reg halfBits = make(kHalfBits);
    reg lowValue = make(kLowValue);
    reg lowByteTwice = V::opaque(V::table(kLowByteTwice));
    reg asciiAndLast = make(kAsciiAndLastBits);
    reg lastMark = make(kLastMark);
    reg middleBits = make(kMiddleBits);
    reg leadMarks = make(kLeadMarks);
    reg leadTwoMarks = make(kLeadMarks | kLeadTwoBit);
    reg lowBytes = make(kLowBytes);
    reg payloadTen = make(kPayloadTen);
    reg planeOffset = make(kPlaneOffset);
    reg fourByteLead = make(kFourByteLead);
    reg highBitsAtTen = make(kHighBitsAtTen);
};

// The bits of one unit each in a check of two vectors of V.
template <class V>
constexpr unsigned kCheckBits = 2 * kVectorUnits<V>;
template <class V>
constexpr std::uint32_t kAllCheckBits =
    kCheckBits<V> == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << kCheckBits<V>) - 1;

// Checks up to kCheckUnits more units of in[0, length), two vectors at a time.
template <class V>
KESTREL_KERNEL_PART void check_more(const char16_t* in, std::size_t length, pair_check& check,
                                    const encoder_constants<V>& k)
{
    using reg = typename V::reg;
    constexpr std::size_t kUnits = 2 * kVectorUnits<V>;
    const std::size_t stop = length - check.checked > kCheckUnits ? check.checked + kCheckUnits : length;
    while (stop - check.checked >= kUnits) {
        const reg first = V::and_(V::load(in + check.checked), k.halfBits);
        const reg second = V::and_(V::load(in + check.checked + kVectorUnits<V>), k.halfBits);
        const std::uint32_t high = V::lane_bits(V::eq16(first, k.highValue), V::eq16(second, k.highValue));
        const std::uint32_t low = V::lane_bits(V::eq16(first, k.lowValue), V::eq16(second, k.lowValue));
        if (low != (((high << 1) | check.carry) & kAllCheckBits<V>)) {
            check.done = true;
            return;
        }
        check.carry = high >> (kCheckBits<V> - 1);
        check.checked += kUnits;
    }
    // Near the end, a last single vector.
    if (stop == length && length - check.checked >= kVectorUnits<V>) {
        constexpr std::uint32_t kVectorBits = (std::uint32_t{1} << kVectorUnits<V>) - 1;
        const reg last = V::and_(V::load(in + check.checked), k.halfBits);
        const std::uint32_t high = V::lane_bits(V::eq16(last, k.highValue));
        const std::uint32_t low = V::lane_bits(V::eq16(last, k.lowValue));
        if (low != (((high << 1) | check.carry) & kVectorBits)) {
            check.done = true;
            return;
        }
        check.carry = high >> (kVectorUnits<V> - 1);
        check.checked += kVectorUnits<V>;
    }
    check.done = length - check.checked < kUnits;
}

// Each unit's one, two or three bytes in 32-bit lanes, kept by the mixed table.
// ascii: lanes of ASCII units; leadTwo: lanes whose byte 3 is the lead of two
// bytes (else the middle of three); twoBytes: lanes that keep two bytes.
template <class V>
KESTREL_KERNEL_PART std::size_t mixed_step(typename V::reg units, typename V::reg ascii, typename V::reg leadTwo,
                                           typename V::reg twoBytes, char* dst, const encoder_constants<V>& k,
                                           const utf16_step_table& table)
{
    using reg = typename V::reg;
    const reg asciiAndLast = V::or_(V::and_(V::shuffle(units, k.lowByteTwice), k.asciiAndLast), k.lastMark);
    const reg leads = V::or_(
        V::or_(V::template shr16<kThirdShift>(units), V::and_(V::template shl16<kMiddleShift>(units), k.middleBits)),
        V::blend(k.leadMarks, k.leadTwoMarks, leadTwo));
    const reg first = V::interleave16_low(asciiAndLast, leads);
    const reg second = V::interleave16_high(asciiAndLast, leads);
    const std::uint32_t codes = V::high_bits(V::blend(twoBytes, ascii, k.lowBytes));
    // Group g of `first` holds units 8g to 8g + 3, of `second` 8g + 4 to 8g + 7.
    const group_row* firstRows[V::kGroups];
    const group_row* secondRows[V::kGroups];
    std::size_t lengths[2 * V::kGroups];
    for (std::size_t g = 0; g < V::kGroups; ++g) {
        const std::uint32_t lowRow = codes >> (g * kGroupMaskBits) & kRowMask;
        const std::uint32_t highRow = codes >> (g * kGroupMaskBits + kRowBits) & kRowMask;
        firstRows[g] = &table.mixed[lowRow];
        secondRows[g] = &table.mixed[highRow];
        lengths[2 * g] = table.mixedLength[lowRow];
        lengths[2 * g + 1] = table.mixedLength[highRow];
    }
    const reg firstBytes = V::shuffle(first, V::rows(firstRows));
    const reg secondBytes = V::shuffle(second, V::rows(secondRows));
    char* at = dst;
    V::store_group(at, firstBytes, 0);
    at += lengths[0];
    V::store_group(at, secondBytes, 0);
    at += lengths[1];
    if constexpr (V::kGroups > 1) {
        V::store_group(at, firstBytes, 1);
        at += lengths[2];
        V::store_group(at, secondBytes, 1);
        at += lengths[3];
    }
    return static_cast<std::size_t>(at - dst);
}

// A step that holds surrogates: the mixed step over units with each pair's
// halves replaced as above. before: each lane's unit before.
template <class V>
KESTREL_KERNEL_PART std::size_t pair_step(typename V::reg units, typename V::reg before, typename V::reg ascii,
                                          typename V::reg belowThree, char* dst, const encoder_constants<V>& k,
                                          const utf16_step_table& table)
{
    using reg = typename V::reg;
    const reg halves = V::and_(units, k.halfBits);
    const reg high = V::eq16(halves, k.highValue);
    const reg low = V::eq16(halves, k.lowValue);
    const reg payload = V::and_(units, k.payloadTen);
    const reg forHigh = V::add16(V::template shr16<kPlaneShift>(V::add16(payload, k.planeOffset)), k.fourByteLead);
    const reg forLow = V::or_(V::and_(V::template shl16<kHighBitsShift>(before), k.highBitsAtTen), payload);
    const reg replaced = V::blend(V::blend(units, forHigh, high), forLow, low);
    const reg leadTwo = V::or_(belowThree, high);
    return mixed_step<V>(replaced, ascii, leadTwo, V::or_(leadTwo, low), dst, k, table);
}

// The vector of valid units at `at` (start: the first unit of the input,
// before which there is none) into dst, with room for the stores of 16 bytes
// a step makes (at most 12 bytes past its own); gives the bytes of all its
// units, a high surrogate that ends them included. Only the rare steps of
// ASCII alone and those that hold surrogates branch off: a branch on the kind
// of each step, which changes every few steps in mixed text, costs more in
// mispredictions than a narrower path for units below U+0800 saves.
template <class V>
KESTREL_KERNEL_PART std::size_t encode_step(const char16_t* at, const char16_t* start, char* dst,
                                            const encoder_constants<V>& k, const utf16_step_table& table)
{
    using reg = typename V::reg;
    const reg units = V::load(at);
    const reg ascii = V::eq16(V::and_(units, k.nonAscii), V::zero());
    if (V::high_bits(ascii) == kAllByteBits<V>) {
        V::store_narrowed(dst, units);
        return kVectorUnits<V>;
    }
    const reg aboveTwoByte = V::and_(units, k.aboveTwoByte);
    const reg belowThree = V::eq16(aboveTwoByte, V::zero());
    if (!V::any(V::eq16(aboveTwoByte, k.highValue))) {
        return mixed_step<V>(units, ascii, belowThree, belowThree, dst, k, table);
    }
    // The first lane has no unit before it in the input; validation made sure
    // it is then no low surrogate, so what it gets does not count.
    const reg before = at == start ? V::template before<2>(units, V::zero()) : V::load(at - 1);
    return pair_step<V>(units, before, ascii, belowThree, dst, k, table);
}

// Room for what any step stores: at most 16 units of 3 bytes, and a store of
// 16 bytes starting before the last of them.
constexpr std::size_t kMostStepUnits = 16;
constexpr std::size_t kSpareBytes = 3 * kMostStepUnits + kVectorBytes;
// Validated units that must follow a step before it may store straight into
// the output: its stores reach at most 12 bytes past its own (a store of 16
// bytes for the last four units, which take at least 4), which these units,
// each of at least one byte, overwrite.
constexpr std::size_t kSlackUnits = 16;
// And the room that step needs: for its stores, and for the bytes of the
// units that follow, which must all fit for them to be written.
constexpr std::size_t kDirectRoom = kSpareBytes + 3 * kSlackUnits;
// Bytes in a pair's half.
constexpr std::size_t kPairHalfBytes = 2;

inline bool is_high_unit(char16_t unit) { return (unit & kHalfBits) == kHighValue; }

// Copies the n bytes (at most kSpareBytes) of a step exactly, in pieces of
// fixed size, which compile to moves instead of a call.
inline void copy_exact(char* dst, const char* src, std::size_t n)
{
    std::size_t i = 0;
    for (; n - i >= kVectorBytes; i += kVectorBytes) {
        std::memcpy(dst + i, src + i, kVectorBytes);
    }
    for (std::size_t piece = kVectorBytes / 2; piece > 1; piece /= 2) {
        if ((n - i) >= piece) {
            std::memcpy(dst + i, src + i, piece);
            i += piece;
        }
    }
    if (i < n) {
        dst[i] = src[i];
    }
}

// Encodes in[0, length) into out[0, room) as encode_utf8 does, validating
// with the checks of V and encoding by step(at, start, dst, constants, table,
// &consumed), which takes up to stepUnits (at most kMostStepUnits) units with
// the contract of encode_step and says how many it took: all of them or all
// but a high surrogate that ends them. A step that ends in a high surrogate
// and cannot store straight into the output hands the surrogate on, so that
// its bytes are those of whole characters.
template <class V, class Step>
progress encode_checked(const char16_t* in, std::size_t length, char* out, std::size_t room, Step step,
                        std::size_t stepUnits)
{
    const utf16_step_table& table = utf16_steps();
    const encoder_constants<V> k;
    char spare[kSpareBytes];
    pair_check check;
    std::size_t i = 0;
    std::size_t o = 0;
    const std::size_t directAhead = stepUnits + kSlackUnits;
    for (;;) {
        while (!check.done && check.valid_end() - i < directAhead) {
            check_more<V>(in, length, check, k);
        }
        const std::size_t validEnd = check.valid_end();
        while (validEnd - i >= directAhead && room - o >= kDirectRoom) {
            std::size_t consumed = 0;
            o += step(in + i, in, out + o, k, table, &consumed);
            i += consumed;
        }
        if (validEnd - i < directAhead && !check.done) {
            continue;
        }
        if (validEnd - i < stepUnits) {
            break;
        }
        std::size_t consumed = 0;
        std::size_t n = step(in + i, in, spare, k, table, &consumed);
        if (is_high_unit(in[i + consumed - 1])) {
            consumed -= 1;
            n -= kPairHalfBytes;
        }
        if (n > room - o) {
            break;
        }
        copy_exact(out + o, spare, n);
        o += n;
        i += consumed;
    }
    const progress rest = encode_utf8_scalar(in + i, length - i, out + o, room - o);
    return {i + rest.consumed, o + rest.written};
}

// The whole encoder over the vector type V.
template <class V>
progress encode_vector(const char16_t* in, std::size_t length, char* out, std::size_t room)
{
    return encode_checked<V>(
        in, length, out, room,
        [](const char16_t* at, const char16_t* start, char* dst, const encoder_constants<V>& k,
           const utf16_step_table& table, std::size_t* consumed) {
            *consumed = kVectorUnits<V>;
            return encode_step<V>(at, start, dst, k, table);
        },
        kVectorUnits<V>);
}

}  // namespace
}  // namespace fl::i18n::fast
