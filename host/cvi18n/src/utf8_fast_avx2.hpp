#pragma once

// The AVX2 parts of the vector UTF-8 decoders, shared by the sources built for
// AVX2 and for AVX-512; internal linkage, as in utf8_fast_simd.hpp.
#include "utf8_fast_simd.hpp"

namespace fl::i18n::fast {
namespace {

constexpr std::size_t kWideBytes = 32;

inline __m256i load_wide_table(const unsigned char (&table)[kVectorBytes])
{
    return _mm256_broadcastsi128_si256(load_table(table));
}

inline __m256i wide_high_nibbles(__m256i bytes)
{
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(kNibble));
}

// check_block on 32 bytes: the bytes before each come from across the two
// 128-bit halves.
inline __m256i check_wide_block(__m256i input, __m256i prev)
{
    const __m256i straddle = _mm256_permute2x128_si256(prev, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, straddle, 15);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(load_wide_table(kByte1High), wide_high_nibbles(prev1)),
            _mm256_shuffle_epi8(load_wide_table(kByte1Low), _mm256_and_si256(prev1, _mm256_set1_epi8(kNibble)))),
        _mm256_shuffle_epi8(load_wide_table(kByte2High), wide_high_nibbles(input)));
    const __m256i prev2 = _mm256_alignr_epi8(input, straddle, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, straddle, 13);
    const __m256i mustContinue = _mm256_and_si256(
        _mm256_or_si256(_mm256_subs_epu8(prev2, _mm256_set1_epi8(kThirdByteBias)),
                        _mm256_subs_epu8(prev3, _mm256_set1_epi8(kFourthByteBias))),
        _mm256_set1_epi8(kHighBit));
    return _mm256_xor_si256(mustContinue, special);
}

// Only the upper half's tail is the block's tail.
inline __m256i wide_incomplete_tail(__m256i block)
{
    const __m256i limits = _mm256_inserti128_si256(_mm256_set1_epi8(static_cast<char>(0xFF)),
                                                   load_table(kIncompleteTail), 1);
    return _mm256_subs_epu8(block, limits);
}

// How many leading bytes of in[0, length) are valid, whole characters, as far
// as 64-byte blocks decide it.
inline std::size_t wide_validated_length(const unsigned char* in, std::size_t length)
{
    __m256i prev = _mm256_setzero_si256();
    __m256i prevIncomplete = _mm256_setzero_si256();
    std::size_t pos = 0;
    for (; length - pos >= kBlockBytes; pos += kBlockBytes) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + pos));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + pos + kWideBytes));
        __m256i error = prevIncomplete;
        if (_mm256_movemask_epi8(_mm256_or_si256(first, second)) == 0) {
            prevIncomplete = _mm256_setzero_si256();
        } else {
            error = _mm256_or_si256(check_wide_block(first, prev), check_wide_block(second, first));
            prevIncomplete = wide_incomplete_tail(second);
        }
        if (!_mm256_testz_si256(error, error)) {
            break;
        }
        prev = second;
    }
    const char* const begin = reinterpret_cast<const char*>(in);
    return static_cast<std::size_t>(complete_utf8_end(begin, begin + pos) - begin);
}

// 32 ASCII bytes widened at once; 0 when they are not all ASCII.
inline std::size_t wide_ascii(const unsigned char* in, char16_t* out)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    if (_mm256_movemask_epi8(bytes) != 0) {
        return 0;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kVectorBytes),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    return kWideBytes;
}

}  // namespace
}  // namespace fl::i18n::fast
