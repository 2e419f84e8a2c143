/*
 * Finds the first matching unit by SSE2 blocks where the build has them, with the scalar loop for
 * the rest, and counts each result from first, so that a miss gives the run's length.
 */
#include <kestrel/streams/UnitSearch.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrel::detail {

std::size_t FindUnitScalar(const char16_t* first, const char16_t* last, char16_t c) noexcept
{
    for (const char16_t* p = first; p != last; ++p) {
        if (*p == c) {
            return static_cast<std::size_t>(p - first);
        }
    }
    return static_cast<std::size_t>(last - first);
}

#if defined(__SSE2__)
std::size_t FindUnitSse2(const char16_t* first, const char16_t* last, char16_t c) noexcept
{
    constexpr std::size_t kLanes = sizeof(__m128i) / sizeof(char16_t);
    // Each lane that matches sets two bits of the byte mask.
    constexpr unsigned kMaskBitsPerUnit = sizeof(char16_t);
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
    const char16_t* p = first;
    // Testing the distance left, rather than p + kLanes against last, never forms a pointer beyond
    // the run.
    for (; static_cast<std::size_t>(last - p) >= kLanes; p += kLanes) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted));
        if (hits != 0) {
            // A first match in lane 3 sets bits 6 and 7, so 6 trailing zeros give index 3. The
            // builtin is undefined for zero, hence the test above.
            return static_cast<std::size_t>(p - first) +
                   static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits))) / kMaskBitsPerUnit;
        }
    }
    return static_cast<std::size_t>(p - first) + FindUnitScalar(p, last, c);
}
#endif

std::size_t FindUnit(const char16_t* first, const char16_t* last, char16_t c) noexcept
{
#if defined(__SSE2__)
    return FindUnitSse2(first, last, c);
#else
    return FindUnitScalar(first, last, c);
#endif
}

}  // namespace kestrel::detail
