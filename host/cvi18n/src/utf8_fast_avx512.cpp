// Built with AVX-512 (BW, VL, VBMI2) enabled; called only on processors that
// have it. Validation is the AVX2 one; transcoding needs no table: for 32 bytes at a
// time, every byte position gets the unit a character starting there would
// make (from its byte and the two after it), and the positions where
// characters start are compressed into consecutive units.
#include "utf8_fast_simd.hpp"

namespace fl::i18n::fast {

namespace {

constexpr std::size_t kChunkBytes = 32;
constexpr std::size_t kLoadBytes = 64;
// Two chunks and the second one's full load.
constexpr std::size_t kPairMinimum = kChunkBytes + kLoadBytes;
constexpr char kFirstFourByte = static_cast<char>(0xF0);
constexpr short kFirstTwoByteLead = 0xC0;
constexpr short kFirstThreeByteLead = 0xE0;
constexpr short kFiveBits = 0x1F;
constexpr short kFourBits = 0x0F;
constexpr std::size_t kSurrogatePair = 2;
constexpr __mmask64 kLowBytes = 0x5555555555555555ULL;

// The bits of the first n of 64 positions.
std::uint64_t first_bits(std::size_t n) { return n >= kLoadBytes ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// Bytes first to first + 31 of the block, each in a 16-bit lane.
__m512i widened_bytes(__m512i block, int first)
{
    const __m512i index = _mm512_add_epi16(
        _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                         6, 5, 4, 3, 2, 1, 0),
        _mm512_set1_epi16(static_cast<short>(first)));
    // Each 16-bit index becomes the byte index of the lane's low byte; the high bytes are zeroed.
    return _mm512_maskz_permutexvar_epi8(kLowBytes, index, block);
}

// The units of the characters that start in the first 32 bytes of the block
// (loaded from in, zero past its end), written exactly at out; gives how many.
std::size_t chunk_units(__m512i block, std::uint32_t starts, char16_t* out)
{
    const __m512i b0 = widened_bytes(block, 0);
    const __m512i b1 = widened_bytes(block, 1);
    const __m512i b2 = widened_bytes(block, 2);
    const __m512i six = _mm512_set1_epi16(kSixBits);
    const __m512i tail1 = _mm512_and_si512(b1, six);
    const __m512i two = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(b0, _mm512_set1_epi16(kFiveBits)), 6), tail1);
    const __m512i three = _mm512_or_si512(
        _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(b0, _mm512_set1_epi16(kFourBits)), 12),
                        _mm512_slli_epi16(tail1, 6)),
        _mm512_and_si512(b2, six));
    const __mmask32 isTwo = _mm512_cmpge_epu16_mask(b0, _mm512_set1_epi16(kFirstTwoByteLead));
    const __mmask32 isThree = _mm512_cmpge_epu16_mask(b0, _mm512_set1_epi16(kFirstThreeByteLead));
    const __m512i units = _mm512_mask_blend_epi16(isThree, _mm512_mask_blend_epi16(isTwo, b0, two), three);
    const auto n = static_cast<std::size_t>(__builtin_popcount(starts));
    _mm512_mask_storeu_epi16(out, static_cast<__mmask32>(first_bits(n)), _mm512_maskz_compress_epi16(starts, units));
    return n;
}

// Two chunks of 32 bytes from two overlapping loads, when neither holds a
// 4-byte character: both take their characters' units, and the next position
// comes from the second load, so that one step's chain of dependences covers
// 64 bytes. Needs 96 readable bytes at in (the bytes after the second chunk
// tell where the next character starts); false, with nothing done, when a
// 4-byte character is there.
bool two_chunks(const unsigned char* in, char16_t* out, std::size_t* p, std::size_t* o)
{
    const __m512i first = _mm512_loadu_si512(in);
    const __m512i second = _mm512_loadu_si512(in + kChunkBytes);
    const __m512i lastContinuation = _mm512_set1_epi8(kLastContinuation);
    const std::uint64_t firstStarts = _mm512_cmpgt_epi8_mask(first, lastContinuation);
    const std::uint64_t secondStarts = _mm512_cmpgt_epi8_mask(second, lastContinuation);
    const auto firstChunk = static_cast<std::uint32_t>(firstStarts);
    const auto secondChunk = static_cast<std::uint32_t>(secondStarts);
    const __m512i fourByteLead = _mm512_set1_epi8(kFirstFourByte);
    if ((_mm512_cmpge_epu8_mask(first, fourByteLead) & firstChunk) != 0 ||
        (_mm512_cmpge_epu8_mask(second, fourByteLead) & secondChunk) != 0) {
        return false;
    }
    // Valid text has a character start within the three bytes after the second chunk.
    const auto next = static_cast<std::size_t>(__builtin_ctzll(secondStarts >> kChunkBytes));
    *o += chunk_units(first, firstChunk, out + *o);
    *o += chunk_units(second, secondChunk, out + *o);
    *p += 2 * kChunkBytes + next;
    return true;
}

// The transcoder of decode_in_pieces. Each chunk takes the characters that start in
// its 32 bytes, so the next one starts after the continuation bytes that
// follow them; a chunk stops before a 4-byte character, which the scalar
// decoder takes.
progress transcode_compress(const unsigned char* in, std::size_t length, char16_t* out)
{
    std::size_t p = 0;
    std::size_t o = 0;
    while (p < length) {
        const std::size_t available = length - p;
        if (available >= kPairMinimum && two_chunks(in + p, out, &p, &o)) {
            continue;
        }
        const __mmask64 loaded = first_bits(available);
        const __m512i block = _mm512_maskz_loadu_epi8(loaded, in + p);
        const std::uint64_t starts = _mm512_cmpgt_epi8_mask(block, _mm512_set1_epi8(kLastContinuation)) & loaded;
        const std::size_t span = available < kChunkBytes ? available : kChunkBytes;
        const std::uint64_t after = starts >> span;
        const std::size_t next = after != 0 ? p + span + static_cast<std::size_t>(__builtin_ctzll(after)) : length;
        const auto chunkStarts = static_cast<std::uint32_t>(starts & first_bits(span));
        const std::uint64_t fourByte = _mm512_cmpge_epu8_mask(block, _mm512_set1_epi8(kFirstFourByte)) & chunkStarts;
        if (fourByte == 0) {
            o += chunk_units(block, chunkStarts, out + o);
            p = next;
            continue;
        }
        // The characters before the first 4-byte one, then that one alone
        // through the scalar decoder (its two units do not fit a lane).
        const auto before = static_cast<std::size_t>(__builtin_ctzll(fourByte));
        if (before != 0) {
            o += chunk_units(block, chunkStarts & static_cast<std::uint32_t>(first_bits(before)), out + o);
            p += before;
            continue;
        }
        const progress done =
            decode_utf8_scalar(reinterpret_cast<const char*>(in + p), kLongestUtf8, out + o, kSurrogatePair);
        if (done.consumed == 0) {
            return {p, o};
        }
        p += done.consumed;
        o += done.written;
    }
    return {p, o};
}

}  // namespace

progress decode_utf8_avx512(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    return decode_in_pieces<avx2>(in, length, out, room, [](const unsigned char* valid, std::size_t n, char16_t* units) {
        return transcode_compress(valid, n, units);
    });
}

}  // namespace fl::i18n::fast
