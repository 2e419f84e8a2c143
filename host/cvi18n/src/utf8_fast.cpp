/*
 * Scalar UTF-8 decoding, validation and ASCII widening, with the run-time choice between these and
 * the vector versions. The scalar decoder and validator step through the text by the same length
 * claim and sequence check, so they stop at the same byte unless the decoder runs out of room
 * first. Lists built on first use hold what the processor can run, scalar first, and the public
 * entry points call the widest entry allowed. The two functions that place cuts look only at first
 * and continuation bytes, not at validity.
 */
#include "utf8_fast.hpp"
#include "unicode_limits.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace fl::i18n::fast {

namespace {

constexpr unsigned char kFirstNonAscii = 0x80;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationBits = 0x80;
constexpr std::size_t kLongestSequence = 4;
using unicode::kFirstSupplementary;
using unicode::kSurrogatePayloadBits;
using unicode::kSurrogatePayloadMask;
// Folds the subtraction of 0x10000 into the base, so that put_units needs one shift and one
// addition: 0xD800 - 0x40 is 0xD7C0, and U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, followed by 0xDC00
// + 0x200 = 0xDE00.
constexpr char32_t kHighSurrogateBase = unicode::kHighSurrogateFirst - (kFirstSupplementary >> kSurrogatePayloadBits);
constexpr char32_t kLowSurrogateBase = unicode::kLowSurrogateFirst;
constexpr unsigned kContinuationPayloadBits = 6;
constexpr unsigned char kContinuationPayload = 0x3F;

bool is_continuation(unsigned char byte) { return (byte & kContinuationMask) == kContinuationBits; }

// The number of bytes a sequence with this first byte claims; 1 for bytes that
// cannot start a longer sequence.
std::size_t claimed_length(unsigned char lead)
{
    // Only thresholds are compared: C0, C1 and F5 to FF claim 2 or 4 bytes although no valid
    // sequence starts with them, and second_byte_range turns them away later.
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    // ASCII and continuation bytes both end here, so a caller that has ruled out ASCII reads 1 as
    // a stray continuation byte.
    return 1;
}

// The range the second byte of a well-formed sequence must lie in, by its first
// byte; the range is empty for bytes that start no sequence.
struct byte_range {
    // Both ends are inclusive.
    unsigned char low;
    unsigned char high;
};

byte_range second_byte_range(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xF4) {
        switch (lead) {
        case 0xE0:
            return {0xA0, 0xBF};  // shorter forms are overlong
        case 0xED:
            return {0x80, 0x9F};  // above are the surrogates
        case 0xF0:
            return {0x90, 0xBF};  // shorter forms are overlong
        case 0xF4:
            return {0x80, 0x8F};  // above is past U+10FFFF
        default:
            return {0x80, 0xBF};
        }
    }
    // With low above high, every byte fails one of the two comparisons in decode_sequence: 0 is
    // below 1, and the rest are above 0.
    return {1, 0};
}

// Decodes the well-formed multibyte sequence at in (length n, at least 2),
// or gives false when it is not one.
bool decode_sequence(const unsigned char* in, std::size_t n, char32_t* cp)
{
    const byte_range second = second_byte_range(in[0]);
    if (in[1] < second.low || in[1] > second.high) {
        return false;
    }
    // Keeps the bits of the first byte below its length marker: 0x1F for two bytes, 0x0F for
    // three, 0x07 for four.
    const unsigned char leadPayload = static_cast<unsigned char>(0x7F >> n);
    char32_t value = in[0] & leadPayload;
    // Starts at the second byte again to take its payload. E2 82 AC goes from 0x2 to 0x82 to
    // 0x20AC. A failure on the way leaves the caller's cp untouched.
    for (std::size_t i = 1; i < n; ++i) {
        if (!is_continuation(in[i])) {
            return false;
        }
        value = value << kContinuationPayloadBits | (in[i] & kContinuationPayload);
    }
    *cp = value;
    return true;
}

// Writes the one or two units of a character; the caller made room for them.
std::size_t put_units(char32_t cp, char16_t* out)
{
    if (cp < kFirstSupplementary) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    out[0] = static_cast<char16_t>(kHighSurrogateBase + (cp >> kSurrogatePayloadBits));
    out[1] = static_cast<char16_t>(kLowSurrogateBase + (cp & kSurrogatePayloadMask));
    return 2;
}

#if defined(__SSE2__)
progress widen_ascii_sse2(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    std::size_t n = 0;
    const __m128i zero = _mm_setzero_si128();
    // n never exceeds length or room, so the subtractions cannot wrap. The room test covers both
    // stores, which write 16 units together.
    while (length - n >= kVectorBytes && room - n >= kVectorBytes) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n));
        // One high byte rejects the whole vector; the scalar tail then takes the ASCII bytes in
        // front of it.
        if (_mm_movemask_epi8(bytes) != 0) {
            break;
        }
        // Interleaving with zeros puts each byte in the low half of a little-endian unit, so 0x41
        // becomes 0x0041.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + kVectorBytes / 2), _mm_unpackhi_epi8(bytes, zero));
        n += kVectorBytes;
    }
    const progress tail = widen_ascii_scalar(in + n, length - n, out + n, room - n);
    return {n + tail.consumed, n + tail.written};
}
#endif

using decoder_list = implementation_list<implementation>;

const decoder_list& utf8_list()
{
    static const decoder_list list = [] {
        decoder_list l;
        // Must stay the first entry: widest() starts from it without checking its level, so it is
        // the fallback.
        l.add("scalar", decode_utf8_scalar, simd_level::scalar);
#if defined(KESTREL_UTF8_SIMD)
#if defined(KESTREL_UTF8_AVX512)
        const decode_function avx512 = decode_utf8_avx512;
#else
        // Null makes add_vector_paths skip this path even on a processor that could run it.
        const decode_function avx512 = nullptr;
#endif
        l.add_vector_paths<decode_function>(decode_utf8_sse41, decode_utf8_avx2, avx512);
#endif
        return l;
    }();
    return list;
}

using validator_list = implementation_list<validator_implementation>;

const validator_list& validator_list_of_processor()
{
    static const validator_list list = [] {
        validator_list l;
        l.add("scalar", valid_utf8_length_scalar, simd_level::scalar);
#if defined(KESTREL_UTF8_SIMD)
        // AVX-512 validates with the AVX2 code.
        l.add_vector_paths<validate_function>(valid_utf8_length_sse41, valid_utf8_length_avx2, nullptr);
#endif
        return l;
    }();
    return list;
}

const decoder_list& ascii_list()
{
    static const decoder_list list = [] {
        decoder_list l;
        l.add("scalar", widen_ascii_scalar, simd_level::scalar);
#if defined(__SSE2__)
        // Added without asking the processor, because a build that defines __SSE2__ already
        // requires it.
        l.add("sse2", widen_ascii_sse2, simd_level::sse4);
#endif
        return l;
    }();
    return list;
}

}  // namespace

progress decode_utf8_scalar(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < kFirstNonAscii) {
            if (o == room) {
                break;
            }
            out[o++] = lead;
            ++i;
            continue;
        }
        const std::size_t n = claimed_length(lead);
        char32_t cp = 0;
        // The order matters: decode_sequence reads a second byte and then n bytes in all, so both
        // a lone byte and a sequence cut by the end must be ruled out first.
        if (n == 1 || length - i < n || !decode_sequence(bytes + i, n, &cp)) {
            break;
        }
        const std::size_t units = cp < kFirstSupplementary ? 1 : 2;
        // Tested before either index moves, so a surrogate pair is never split: with one unit
        // left, U+1F600 stops the loop with i still at its first byte.
        if (room - o < units) {
            break;
        }
        o += put_units(cp, out + o);
        i += n;
    }
    return {i, o};
}

std::size_t valid_utf8_length_scalar(const char* in, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    std::size_t i = 0;
    while (i < length) {
        if (bytes[i] < kFirstNonAscii) {
            ++i;
            continue;
        }
        const std::size_t n = claimed_length(bytes[i]);
        char32_t cp = 0;
        // The same tests as in decode_utf8_scalar; cp is needed only for the call.
        if (n == 1 || length - i < n || !decode_sequence(bytes + i, n, &cp)) {
            break;
        }
        i += n;
    }
    return i;
}

progress widen_ascii_scalar(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    const std::size_t limit = length < room ? length : room;
    std::size_t n = 0;
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // take them for ASCII.
    while (n < limit && static_cast<unsigned char>(in[n]) < kFirstNonAscii) {
        out[n] = static_cast<unsigned char>(in[n]);
        ++n;
    }
    return {n, n};
}

const char* complete_utf8_end(const char* begin, const char* end)
{
    const char* p = end;
    std::size_t back = 0;
    while (p != begin && back < kLongestSequence) {
        --p;
        ++back;
        const auto byte = static_cast<unsigned char>(*p);
        if (!is_continuation(byte)) {
            // back counts the bytes from this one to the end. A text ending in E2 82 has 2 where 3
            // are claimed, so it ends before E2; with AC added it is whole. Four continuation
            // bytes in a row leave the loop and give end.
            return claimed_length(byte) > back ? p : end;
        }
    }
    return end;
}

const char* utf8_piece_end(const char* begin, const char* end, std::size_t bytes)
{
    if (static_cast<std::size_t>(end - begin) <= bytes) {
        return end;
    }
    // The text is longer than bytes here, so the byte at cut exists and can be read.
    const char* const cut = begin + bytes;
    const char* lead = cut;
    // Three steps back are enough, as a cut can fall at the latest on the fourth byte of a
    // sequence. A cut already on a first byte takes no step.
    for (std::size_t back = 0; back < kLongestSequence - 1 && lead != begin && is_continuation(static_cast<unsigned char>(*lead));
         ++back) {
        --lead;
    }
    const char* pieceEnd = is_continuation(static_cast<unsigned char>(*lead)) ? cut : lead;
    // Happens when bytes is 0 or smaller than the first sequence. With bytes 2 and E2 82 AC in
    // front, the piece becomes 3 bytes, so a caller must accept more than it asked for.
    if (pieceEnd == begin) {
        const auto available = static_cast<std::size_t>(end - begin);
        const std::size_t first = claimed_length(static_cast<unsigned char>(*begin));
        pieceEnd = begin + (first < available ? first : available);
    }
    return pieceEnd;
}

const implementation* utf8_implementations(std::size_t* count)
{
    const decoder_list& list = utf8_list();
    *count = list.count;
    // Points into a static list, so it stays valid after the call; only the first count entries
    // are filled.
    return list.entries.data();
}

const implementation* ascii_implementations(std::size_t* count)
{
    const decoder_list& list = ascii_list();
    *count = list.count;
    return list.entries.data();
}

progress decode_utf8(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    // Chosen at the first call and then kept, so a later change of the active level does not
    // affect it.
    static const decode_function best = utf8_list().widest(active_simd_level()).decode;
    return best(in, length, out, room);
}

const validator_implementation* validator_implementations(std::size_t* count)
{
    const validator_list& list = validator_list_of_processor();
    *count = list.count;
    return list.entries.data();
}

std::size_t valid_utf8_length(const char* in, std::size_t length)
{
    // Kept apart from the decoder's choice, so the level is read at the first validation.
    static const validate_function best = validator_list_of_processor().widest(active_simd_level()).validate;
    return best(in, length);
}

progress widen_ascii(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    static const decode_function best = ascii_list().widest(active_simd_level()).decode;
    return best(in, length, out, room);
}

}  // namespace fl::i18n::fast
