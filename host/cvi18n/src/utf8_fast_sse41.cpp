// Built with SSE4.1 enabled; called only on processors that have it.
#include "utf8_fast_simd.hpp"

namespace fl::i18n::fast {

namespace {

// How many leading bytes of in[0, length) are valid, whole characters, as far
// as 64-byte blocks decide it; the scalar decoder goes on from there.
std::size_t validated_length(const unsigned char* in, std::size_t length)
{
    __m128i prev = _mm_setzero_si128();
    __m128i prevIncomplete = _mm_setzero_si128();
    std::size_t pos = 0;
    for (; length - pos >= kBlockBytes; pos += kBlockBytes) {
        __m128i block[kBlockVectors];
        for (std::size_t i = 0; i < kBlockVectors; ++i) {
            block[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + pos + i * kVectorBytes));
        }
        const __m128i any = _mm_or_si128(_mm_or_si128(block[0], block[1]), _mm_or_si128(block[2], block[3]));
        __m128i error = prevIncomplete;
        if (_mm_movemask_epi8(any) == 0) {
            prevIncomplete = _mm_setzero_si128();
        } else {
            error = check_block(block[0], prev);
            for (std::size_t i = 1; i < kBlockVectors; ++i) {
                error = _mm_or_si128(error, check_block(block[i], block[i - 1]));
            }
            prevIncomplete = incomplete_tail(block[kBlockVectors - 1]);
        }
        if (!_mm_testz_si128(error, error)) {
            break;
        }
        prev = block[kBlockVectors - 1];
    }
    const char* const begin = reinterpret_cast<const char*>(in);
    return static_cast<std::size_t>(complete_utf8_end(begin, begin + pos) - begin);
}

}  // namespace

progress decode_utf8_sse41(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    // Lambdas, unlike function pointers, are sure to be inlined.
    return decode_vector(
        in, length, out, room, [](const unsigned char* bytes, std::size_t n) { return validated_length(bytes, n); },
        [](const unsigned char*, char16_t*) { return std::size_t{0}; });
}

}  // namespace fl::i18n::fast
