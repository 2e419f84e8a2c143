/*
 * Turns UTF-16 into UTF-8, stopping before the first character it cannot write whole: a lone
 * surrogate, or one that does not fit the room left. The progress returned counts units read and
 * bytes written, so a caller can deal with the obstacle and go on from there. The scalar encoder
 * here and the vector ones built elsewhere sit in one list, made on first use, from which
 * encode_utf8 takes the widest the active level allows. The shuffle table is computed at compile
 * time, while the length bound and the piece cutter help to size buffers and split long texts.
 */
#include "utf16_fast.hpp"
#include "unicode_limits.hpp"

#include <algorithm>

namespace fl::i18n::fast {

namespace {

constexpr char16_t kFirstTwoByte = 0x80;
constexpr char16_t kFirstThreeByte = 0x800;
constexpr char16_t kSurrogateMask = 0xFC00;
using unicode::kFirstSupplementary;
using unicode::kHighSurrogateFirst;
using unicode::kLowSurrogateFirst;
using unicode::kSurrogatePayloadBits;
constexpr unsigned kPayloadBits = 6;
constexpr unsigned char kPayload = 0x3F;
constexpr unsigned char kContinuation = 0x80;
constexpr unsigned char kLead2 = 0xC0;
constexpr unsigned char kLead3 = 0xE0;
constexpr unsigned char kLead4 = 0xF0;
constexpr std::size_t kPairBytes = 4;

bool is_high(char16_t unit) { return (unit & kSurrogateMask) == kHighSurrogateFirst; }
bool is_low(char16_t unit) { return (unit & kSurrogateMask) == kLowSurrogateFirst; }
bool is_surrogate(char16_t unit) { return is_high(unit) || is_low(unit); }

// Masks to the low six bits itself, so callers only shift and need not clear the higher bits.
char continuation(char32_t bits) { return static_cast<char>(kContinuation | (bits & kPayload)); }

// The bytes of a character of the basic plane that is not a surrogate; the
// caller made room for them.
std::size_t put_basic(char16_t unit, char* out)
{
    if (unit < kFirstTwoByte) {
        out[0] = static_cast<char>(unit);
        return 1;
    }
    if (unit < kFirstThreeByte) {
        out[0] = static_cast<char>(kLead2 | unit >> kPayloadBits);
        out[1] = continuation(unit);
        return 2;
    }
    // U+20AC gives E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the last six
    // 0x2C.
    out[0] = static_cast<char>(kLead3 | unit >> (2 * kPayloadBits));
    out[1] = continuation(unit >> kPayloadBits);
    out[2] = continuation(unit);
    return 3;
}

std::size_t basic_length(char16_t unit) { return unit < kFirstTwoByte ? 1 : unit < kFirstThreeByte ? 2 : 3; }

void put_pair(char16_t high, char16_t low, char* out)
{
    // The offset is added, not or-ed, because the 20 payload bits can already have bit 16 set.
    // D83D DE00 gives 0xF400 | 0x200 = 0xF600, then U+1F600, written as F0 9F 98 80.
    const char32_t cp = kFirstSupplementary + ((static_cast<char32_t>(high - kHighSurrogateFirst) << kSurrogatePayloadBits) |
                                               static_cast<char32_t>(low - kLowSurrogateFirst));
    out[0] = static_cast<char>(kLead4 | cp >> (3 * kPayloadBits));
    out[1] = continuation(cp >> (2 * kPayloadBits));
    out[2] = continuation(cp >> kPayloadBits);
    out[3] = continuation(cp);
}

constexpr std::uint8_t kZeroByte = 0x80;  // a shuffle index that yields a zero byte

// The bytes a unit keeps of its 32-bit lane [ASCII, last, lead of three,
// lead of two or middle], in order.
struct lane_pick {
    std::size_t count;
    std::size_t offsets[3];
};
constexpr lane_pick kAsciiPick = {1, {0}};
constexpr lane_pick kTwoBytePick = {2, {3, 1}};
constexpr lane_pick kThreeBytePick = {3, {2, 3, 1}};
constexpr std::size_t kLaneBytes = 4;
constexpr std::size_t kMixedAscii = 1;  // bit 2i of a mixed row
constexpr std::size_t kMixedTwo = 2;    // bit 2i + 1
constexpr std::size_t kMixedCodeBits = 2;
constexpr std::size_t kMixedCodeMask = 3;

// Makes `row` keep the bytes each of the kUnitsPerRow units picks from its
// lane, and zeros after them; gives the bytes it keeps.
constexpr std::uint8_t keep_bytes(utf16_shuffle& row, const lane_pick* const* picks)
{
    std::size_t n = 0;
    for (std::size_t unit = 0; unit < kUnitsPerRow; ++unit) {
        for (std::size_t b = 0; b < picks[unit]->count; ++b) {
            // Indexes count from the start of the vector: a two-byte unit 1 picks 1 * 4 + 3 = 7,
            // then 1 * 4 + 1 = 5.
            row[n++] = static_cast<std::uint8_t>(unit * kLaneBytes + picks[unit]->offsets[b]);
        }
    }
    const auto kept = static_cast<std::uint8_t>(n);
    while (n < kVectorBytes) {
        row[n++] = kZeroByte;
    }
    return kept;
}

constexpr utf16_step_table build_steps()
{
    utf16_step_table table{};
    for (std::size_t mask = 0; mask < kRows; ++mask) {
        const lane_pick* picks[kUnitsPerRow] = {};
        for (std::size_t j = 0; j < kUnitsPerRow; ++j) {
            const std::size_t code = mask >> (kMixedCodeBits * j) & kMixedCodeMask;
            // The ASCII bit is tested first, so code 3 counts as ASCII just as code 1 does, and
            // code 0 means three bytes. Mask 9 makes unit 0 ASCII and unit 1 two bytes long, so
            // its row begins 0, 7, 5.
            picks[j] = (code & kMixedAscii) != 0 ? &kAsciiPick : (code & kMixedTwo) != 0 ? &kTwoBytePick : &kThreeBytePick;
        }
        table.mixedLength[mask] = keep_bytes(table.mixed[mask], picks);
    }
    return table;
}

constexpr utf16_step_table kSteps = build_steps();

using encoder_list = implementation_list<encoder_implementation>;

const encoder_list& utf16_list()
{
    static const encoder_list list = [] {
        encoder_list l;
        l.add("scalar", encode_utf8_scalar, simd_level::scalar);
#if defined(KESTREL_UTF8_SIMD)
#if defined(KESTREL_UTF8_AVX512)
        const encode_function avx512 = encode_utf8_avx512;
#else
        // A null entry lets the call below keep one form whether or not the AVX-512 source is
        // built.
        const encode_function avx512 = nullptr;
#endif
        l.add_vector_paths<encode_function>(encode_utf8_sse41, encode_utf8_avx2, avx512);
#endif
        return l;
    }();
    return list;
}

}  // namespace

progress encode_utf8_scalar(const char16_t* in, std::size_t length, char* out, std::size_t room)
{
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < length) {
        const char16_t unit = in[i];
        if (!is_surrogate(unit)) {
            const std::size_t n = basic_length(unit);
            // o never passes room, so the subtraction cannot wrap; comparing o + n with room could
            // overflow for a huge room.
            if (room - o < n) {
                break;
            }
            o += put_basic(unit, out + o);
            ++i;
            continue;
        }
        // The length is tested before in[i + 1] is read. A high surrogate at the very end stops
        // the loop unconsumed, so its low half may still follow in a later call.
        if (!is_high(unit) || length - i < 2 || !is_low(in[i + 1]) || room - o < kPairBytes) {
            break;
        }
        put_pair(unit, in[i + 1], out + o);
        i += 2;
        o += kPairBytes;
    }
    return {i, o};
}

bool starts_character(const char16_t* p, const char16_t* end)
{
    // Reads *p at once, so p must lie before end.
    return !is_surrogate(*p) || (is_high(*p) && end - p >= 2 && is_low(p[1]));
}

std::size_t utf8_length_bound(const char16_t* in, std::size_t length)
{
    // Counted in 16 bits over chunks short enough not to overflow them, so
    // that the compiler compares and adds many units at once.
    constexpr std::size_t kChunkUnits = 0x4000;
    // One byte for each unit, plus one from 0x80 and another from 0x800. A surrogate pair is
    // counted as 6 bytes though it takes 4, so the result may exceed the exact length. A chunk
    // adds at most 0x4000 * 2 = 0x8000, which fits 16 bits.
    std::size_t bytes = length;
    for (std::size_t start = 0; start < length; start += kChunkUnits) {
        const std::size_t end = std::min(length, start + kChunkUnits);
        std::uint16_t extra = 0;
        for (std::size_t i = start; i < end; ++i) {
            extra = static_cast<std::uint16_t>(extra + (in[i] >= kFirstTwoByte) + (in[i] >= kFirstThreeByte));
        }
        bytes += extra;
    }
    return bytes;
}

const char16_t* utf16_piece_end(const char16_t* begin, const char16_t* end, std::size_t units)
{
    if (static_cast<std::size_t>(end - begin) <= units) {
        return end;
    }
    const char16_t* cut = begin + units;
    // Looks at the unit before the cut, so units must be at least 1.
    if (is_low(*cut) && is_high(cut[-1])) {
        // Steps back so that the pair goes whole into the next piece. With units of 1 that would
        // leave this piece empty and the caller without progress, so it takes the whole pair and
        // is one unit longer than asked.
        cut = cut - 1 == begin ? cut + 1 : cut - 1;
    }
    return cut;
}

const utf16_step_table& utf16_steps() { return kSteps; }

const encoder_implementation* utf16_implementations(std::size_t* count)
{
    const encoder_list& list = utf16_list();
    *count = list.count;
    // Points into the static list, so it stays valid after the call and is not the caller's to
    // free.
    return list.entries.data();
}

progress encode_utf8(const char16_t* in, std::size_t length, char* out, std::size_t room)
{
    // Chosen once, on the first call, so later calls cost only an indirect call and the choice
    // does not change while the program runs.
    static const encode_function best = utf16_list().widest(active_simd_level()).encode;
    return best(in, length, out, room);
}

}  // namespace fl::i18n::fast
