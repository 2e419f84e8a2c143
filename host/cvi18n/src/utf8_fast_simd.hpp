#pragma once

// The parts of the vector UTF-8 decoders that both instruction sets share,
// included only by the sources built for SSE4.1 or AVX2. Everything here has
// internal linkage and no standard-library templates are used, so no code
// built for a wider instruction set can be shared, through the linker, with
// code that runs before the processor was asked.
//
// The decoder runs in three passes over the input:
// 1. Validation (Keiser and Lemire's lookup method): each byte, together with
//    the one to three bytes before it, is classified through three 16-entry
//    tables (high nibble of the previous byte, its low nibble, high nibble of
//    this byte) whose entries are bit sets of the errors the pair can show; the
//    AND of the three is non-zero exactly where a pair is wrong. Whether the
//    byte must be the third or fourth of a sequence comes from the bytes two
//    and three back. Blocks pass until the first block with an error; the
//    validated prefix ends before the last character those blocks cut.
// 2. Transcoding of the validated prefix (after Lemire and Mula's method): the
//    ends of characters in a 12-byte window index a table of byte shuffles
//    that put up to eight leading characters into 16-bit lanes, after which
//    shifts and masks join their payload bits. The ASCII and character-end
//    bits of 64 bytes are taken at once, so that consecutive steps depend on
//    each other only through their position; sixteen (with AVX2 thirty-two)
//    ASCII bytes in a row are widened at once.
// 3. The scalar decoder takes over where validation stopped, up to the exact
//    first invalid or cut sequence, or the end of the room.

#include "utf8_fast.hpp"

#include <immintrin.h>

#include <cstring>

namespace fl::i18n::fast {
namespace {

// Error classes of a pair of bytes (previous, current).
constexpr unsigned char kTooShort = 1 << 0;     // a first byte not followed by a continuation
constexpr unsigned char kTooLong = 1 << 1;      // an ASCII byte followed by a continuation
constexpr unsigned char kOverlong3 = 1 << 2;    // E0 followed by 80..9F
constexpr unsigned char kTooLarge = 1 << 3;     // F4 followed by 90..BF, or F5..FF followed by 90..BF
constexpr unsigned char kSurrogate = 1 << 4;    // ED followed by A0..BF
constexpr unsigned char kOverlong2 = 1 << 5;    // C0 or C1 followed by a continuation
constexpr unsigned char kTooLarge1000 = 1 << 6; // F5..FF followed by 80..8F
constexpr unsigned char kOverlong4 = 1 << 6;    // F0 followed by 80..8F
constexpr unsigned char kTwoConts = 1 << 7;     // two continuations: wrong unless a third or fourth byte
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoConts;  // classes decided by the high nibbles alone

// The three classification tables, indexed by a nibble.
alignas(kVectorBytes) constexpr unsigned char kByte1High[kVectorBytes] = {
    // by the high nibble of the previous byte
    kTooLong,  kTooLong,  kTooLong,  kTooLong,  kTooLong,  kTooLong,  kTooLong,  kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};
alignas(kVectorBytes) constexpr unsigned char kByte1Low[kVectorBytes] = {
    // by the low nibble of the previous byte
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
};
alignas(kVectorBytes) constexpr unsigned char kByte2High[kVectorBytes] = {
    // by the high nibble of the current byte
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,
};

// Bytes of a 16-byte block's tail above these start a sequence the block cuts.
alignas(kVectorBytes) constexpr unsigned char kIncompleteTail[kVectorBytes] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF,
};

// The payload bits of a byte by its high nibble: all of an ASCII byte, six of
// a continuation, five, four or three of a first byte of 2, 3 or 4.
alignas(kVectorBytes) constexpr unsigned char kPayloadMask[kVectorBytes] = {
    0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x3F, 0x3F, 0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x07,
};

inline __m128i load_table(const unsigned char (&table)[kVectorBytes])
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table));
}

// Subtracted with saturation, these leave the high bit set exactly for a first
// byte of three or more bytes (two back) or of four bytes (three back).
constexpr char kThirdByteBias = static_cast<char>(0xE0 - 0x80);
constexpr char kFourthByteBias = static_cast<char>(0xF0 - 0x80);
constexpr char kNibble = 0x0F;
constexpr char kHighBit = static_cast<char>(0x80);
// Signed bytes above this are not continuation bytes (0x80..0xBF are -128..-65).
constexpr char kLastContinuation = static_cast<char>(0xBF);

// Bytes of input a transcoding step reads, and how many must lie ahead of it
// before its output may go straight to the caller: a step writes a whole
// vector of 8 units, some of them not its own, and later steps must be sure to
// overwrite those (the 52 or more bytes left after a step make at least 17
// units). Nearer the end a step writes to a spare area and only its own units
// are copied, so nothing past the reported units is ever written.
constexpr std::size_t kStepBytes = 16;
constexpr std::size_t kLongestUtf8 = 4;
constexpr std::size_t kDirectSlack = 64;
constexpr unsigned kEndsMask = (1u << kStepWindowBits) - 1;
// Per lane, the weights of the last byte's payload (1) and the one before (64).
constexpr short kLaneWeights = 0x4001;
constexpr int kThirdShift = 12;           // where the first of three bytes' payload goes

inline __m128i nibble_lookup(const __m128i table, __m128i nibbles) { return _mm_shuffle_epi8(table, nibbles); }

inline __m128i high_nibbles(__m128i bytes)
{
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(kNibble));
}

// The error bits of 16 bytes given the 16 before them (zero at the start).
inline __m128i check_block(__m128i input, __m128i prev)
{
    const __m128i prev1 = _mm_alignr_epi8(input, prev, 15);
    const __m128i special = _mm_and_si128(
        _mm_and_si128(nibble_lookup(load_table(kByte1High), high_nibbles(prev1)),
                      nibble_lookup(load_table(kByte1Low), _mm_and_si128(prev1, _mm_set1_epi8(kNibble)))),
        nibble_lookup(load_table(kByte2High), high_nibbles(input)));
    const __m128i prev2 = _mm_alignr_epi8(input, prev, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, prev, 13);
    const __m128i mustContinue = _mm_and_si128(
        _mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(kThirdByteBias)),
                     _mm_subs_epu8(prev3, _mm_set1_epi8(kFourthByteBias))),
        _mm_set1_epi8(kHighBit));
    return _mm_xor_si128(mustContinue, special);
}

// Non-zero where the block's last bytes start a sequence it cuts.
inline __m128i incomplete_tail(__m128i block)
{
    return _mm_subs_epu8(block, load_table(kIncompleteTail));
}

// The units of one step from its two shuffles of the payload bits: per lane
// the last byte's six (or seven) bits, the byte before's above them, and the
// four of a 3-byte character's first byte on top.
// The lane's two bytes are multiplied by 1 and 64 and added in one step (the
// sum stays below 2^13, far from saturating).
inline __m128i join_lanes(__m128i lastTwo, __m128i firstOfThree)
{
    return _mm_or_si128(_mm_maddubs_epi16(lastTwo, _mm_set1_epi16(kLaneWeights)),
                        _mm_slli_epi16(firstOfThree, kThirdShift));
}

inline void store_widened16(__m128i bytes, char16_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kStepBytes / 2), _mm_unpackhi_epi8(bytes, zero));
}

// One step at `at` through the table, given its 16 bytes and the character
// ends of their first 12 (which must be valid and start a character): writes
// up to 16 units at dst, which has room for 16, and gives the units it made;
// *consumed gets the bytes it took.
inline std::size_t table_step(const unsigned char* at, __m128i bytes, unsigned ends, char16_t* dst,
                              const utf8_step_table& table, std::size_t* consumed)
{
    const utf8_step& step = table.steps[ends];
    if (step.kind == step_kind::scalar) {
        // Just the 4-byte characters the window starts with; the vector steps
        // go on after them.
        const std::size_t bytes = step.consumed != 0 ? step.consumed : kLongestUtf8;
        const progress done = decode_utf8_scalar(reinterpret_cast<const char*>(at), bytes, dst, kStepBytes);
        *consumed = done.consumed;
        return done.written;
    }
    *consumed = step.consumed;
    const __m128i payload = _mm_and_si128(bytes, nibble_lookup(load_table(kPayloadMask), high_nibbles(bytes)));
    const auto* shuffles = reinterpret_cast<const __m128i*>(table.shuffles[step.shuffle]);
    const __m128i units = join_lanes(_mm_shuffle_epi8(payload, _mm_load_si128(shuffles)),
                                     _mm_shuffle_epi8(payload, _mm_load_si128(shuffles + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), units);
    return step.chars;
}

inline unsigned start_bits(__m128i bytes)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(kLastContinuation))));
}

// One step at `at` on its own (16 readable bytes, the first 12 valid), with
// the same contract as table_step.
inline std::size_t single_step(const unsigned char* at, char16_t* dst, const utf8_step_table& table,
                               std::size_t* consumed)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if (_mm_movemask_epi8(bytes) == 0) {
        store_widened16(bytes, dst);
        *consumed = kStepBytes;
        return kStepBytes;
    }
    return table_step(at, bytes, (start_bits(bytes) >> 1) & kEndsMask, dst, table, consumed);
}

constexpr std::size_t kBlockBytes = 64;
constexpr std::size_t kBlockVectors = kBlockBytes / kVectorBytes;
// Steps inside a block start no later than this, so that their 16 bytes and
// the byte after their window lie in it.
constexpr std::size_t kLastStepInBlock = kBlockBytes - kStepBytes;
constexpr std::uint64_t kStepAsciiMask = 0xFFFF;
constexpr std::uint64_t kWideAsciiMask = 0xFFFFFFFF;
constexpr std::size_t kWideAsciiBytes = 32;

// Writes a step's units where they belong: straight to out when enough input
// lies ahead, else from the spare area, only its own units.
class step_output {
public:
    step_output(char16_t* out, std::size_t length) : out_(out), length_(length) {}

    // Where the step at input position q writes.
    char16_t* at(std::size_t q, std::size_t o)
    {
        direct_ = length_ - q >= kDirectSlack;
        return direct_ ? out_ + o : spare_;
    }
    bool direct() const { return direct_; }
    void commit(std::size_t o, std::size_t units)
    {
        if (!direct_) {
            std::memcpy(out_ + o, spare_, units * sizeof(char16_t));
        }
    }

private:
    char16_t* out_;
    std::size_t length_;
    bool direct_ = false;
    alignas(kVectorBytes) char16_t spare_[kStepBytes];
};

// The last bytes (fewer than a block) go through the same steps on a copy
// padded with zeros, each step's units through a spare area; zeros a step
// takes past the end are ASCII characters of one unit each, which come last in
// its units and are left out. Gives the totals with q and o added.
inline progress transcode_tail(const unsigned char* in, std::size_t length, char16_t* out, std::size_t q,
                               std::size_t o, const utf8_step_table& table)
{
    alignas(kVectorBytes) unsigned char padded[kBlockBytes + kStepBytes] = {};
    std::memcpy(padded, in, length);
    alignas(kVectorBytes) char16_t spare[kStepBytes];
    std::size_t r = 0;
    while (r < length) {
        std::size_t consumed = 0;
        const std::size_t units = single_step(padded + r, spare, table, &consumed);
        if (consumed == 0) {
            return {q + r, o};
        }
        const std::size_t past = r + consumed > length ? r + consumed - length : 0;
        std::memcpy(out + o, spare, (units - past) * sizeof(char16_t));
        o += units - past;
        r += consumed;
    }
    return {q + length, o};
}

// Transcodes valid UTF-8 [in, in + length), made of whole characters, into
// out, which has room for its units; gives what it took and wrote, which is
// all of it unless a step found nothing it could take (only where validation
// let something wrong through), so that the caller's scalar pass decides. In 64-byte blocks, the ASCII and
// character-start bits of the whole block are taken first, so that each step
// depends on the one before only through its position. wideAscii widens 32
// ASCII bytes and gives 32, or gives 0 where that is not offered.
template <class WideAscii>
progress transcode_valid(const unsigned char* in, std::size_t length, char16_t* out, WideAscii wideAscii)
{
    const utf8_step_table& table = utf8_steps();
    step_output output(out, length);
    std::size_t q = 0;
    std::size_t o = 0;
    for (; length - q >= kBlockBytes;) {
        std::uint64_t high = 0;
        std::uint64_t starts = 0;
        for (std::size_t i = 0; i < kBlockVectors; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + q + i * kVectorBytes));
            high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << (i * kVectorBytes);
            starts |= static_cast<std::uint64_t>(start_bits(bytes)) << (i * kVectorBytes);
        }
        std::size_t r = 0;
        while (r <= kLastStepInBlock) {
            const unsigned char* const at = in + q + r;
            char16_t* const dst = output.at(q + r, o);
            std::size_t consumed = 0;
            std::size_t units = 0;
            if (r + kWideAsciiBytes <= kBlockBytes && ((high >> r) & kWideAsciiMask) == 0 && output.direct() &&
                (units = wideAscii(at, dst)) != 0) {
                consumed = units;
            } else {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                if (((high >> r) & kStepAsciiMask) == 0) {
                    store_widened16(bytes, dst);
                    consumed = units = kStepBytes;
                } else {
                    units = table_step(at, bytes, static_cast<unsigned>(starts >> (r + 1)) & kEndsMask, dst, table,
                                       &consumed);
                }
            }
            if (consumed == 0) {
                return {q + r, o};
            }
            output.commit(o, units);
            r += consumed;
            o += units;
        }
        q += r;
    }
    return transcode_tail(in + q, length - q, out, q, o, table);
}

// The whole vector decoder over a validator that gives how many leading bytes
// (at most its length argument) are valid, whole characters, and a transcoder
// of validated text: transcode(valid, n, units) has transcode_valid's contract.
template <class Validate, class WideAscii, class Transcode>
progress decode_vector(const char* in, std::size_t length, char16_t* out, std::size_t room, Validate validate,
                       WideAscii wideAscii, Transcode transcode)
{
    // A byte never makes more than one unit, so as many bytes as the room
    // holds fit whatever they are.
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    const std::size_t limit = length < room ? length : room;
    // Leading ASCII needs no validation: it is widened at once, a vector at a
    // time, and makes one unit a byte.
    std::size_t lead = 0;
    for (;;) {
        if (limit - lead >= kWideAsciiBytes) {
            const std::size_t wide = wideAscii(bytes + lead, out + lead);
            if (wide != 0) {
                lead += wide;
                continue;
            }
        }
        if (limit - lead < kStepBytes) {
            break;
        }
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + lead));
        if (_mm_movemask_epi8(block) != 0) {
            break;
        }
        store_widened16(block, out + lead);
        lead += kStepBytes;
    }
    const std::size_t checked = lead + validate(bytes + lead, limit - lead);
    const progress done = transcode(bytes + lead, checked - lead, out + lead);
    const std::size_t consumed = lead + done.consumed;
    const std::size_t written = lead + done.written;
    const progress rest = decode_utf8_scalar(in + consumed, length - consumed, out + written, room - written);
    return {consumed + rest.consumed, written + rest.written};
}

// The same with the table-driven transcoder.
template <class Validate, class WideAscii>
progress decode_vector(const char* in, std::size_t length, char16_t* out, std::size_t room, Validate validate,
                       WideAscii wideAscii)
{
    return decode_vector(in, length, out, room, validate, wideAscii,
                         [wideAscii](const unsigned char* valid, std::size_t n, char16_t* units) {
                             return transcode_valid(valid, n, units, wideAscii);
                         });
}

}  // namespace
}  // namespace fl::i18n::fast
