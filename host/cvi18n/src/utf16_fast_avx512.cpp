// Built with AVX-512 (BW, VL, VBMI2) enabled; called only on processors that
// have it. Validation and the driver are AVX2's; transcoding needs no table: sixteen units at
// a time are widened to 32-bit lanes, each lane gets the bytes of its
// character (one to three, four for the high half of a pair, none for the
// low half), and the bytes each lane keeps are compressed together and
// stored exactly.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics give their unmasked forms a source they leave
// uninitialised on purpose, which its own -Wmaybe-uninitialized then reports
// wherever they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "unicode_limits.hpp"
#include "utf16_fast_simd.hpp"

namespace fl::i18n::fast {

namespace {

constexpr std::size_t kWideUnits = 16;

// The intrinsics take the shared facts as signed lane values.
constexpr int kLowTen = static_cast<int>(unicode::kSurrogatePayloadMask);
constexpr int kSurrogateShift = static_cast<int>(unicode::kSurrogatePayloadBits);
constexpr int kSupplementaryBase = static_cast<int>(unicode::kFirstSupplementary);
constexpr int kLead4Bits = 0xF0;
constexpr int kFourthByte = 24;
constexpr int kSecondShift = 12;
constexpr int kFirstShift = 18;
constexpr __mmask16 kLastLane = 0x8000;
constexpr __mmask16 kAllLanes = 0xFFFF;
// The 16-bit patterns of the shared constants, for comparisons in 32-bit lanes.
constexpr int kUnitBits = 0xFFFF;
// The bytes a lane keeps, by the length of its character's UTF-8.
constexpr int kKeep1 = 0x000000FF;
constexpr int kKeep2 = 0x0000FFFF;
constexpr int kKeep3 = 0x00FFFFFF;
constexpr int kKeep4 = static_cast<int>(0xFFFFFFFF);

inline __mmask16 wide_where(__m512i units, int bits, int value)
{
    return _mm512_cmpeq_epi32_mask(_mm512_and_si512(units, _mm512_set1_epi32(bits)), _mm512_set1_epi32(value));
}

inline __m512i continuation(__m512i bits)
{
    return _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(kPayload)), _mm512_set1_epi32(kContinuationBits));
}

// The bytes of a pair's character in the lane of its high half, given the
// unit after each lane.
inline __m512i pair_bytes(__m512i units, __m512i next)
{
    const __m512i cp = _mm512_add_epi32(
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(units, _mm512_set1_epi32(kLowTen)), kSurrogateShift),
                        _mm512_and_si512(next, _mm512_set1_epi32(kLowTen))),
        _mm512_set1_epi32(kSupplementaryBase));
    const __m512i first = _mm512_or_si512(_mm512_srli_epi32(cp, kFirstShift), _mm512_set1_epi32(kLead4Bits));
    return _mm512_or_si512(
        _mm512_or_si512(first, _mm512_slli_epi32(continuation(_mm512_srli_epi32(cp, kSecondShift)), kSecondByte)),
        _mm512_or_si512(_mm512_slli_epi32(continuation(_mm512_srli_epi32(cp, kPayloadShift)), kThirdByte),
                        _mm512_slli_epi32(continuation(cp), kFourthByte)));
}

// Sixteen valid units from `at` into dst, stored exactly; the contract of
// encode_step otherwise. A high surrogate in the last lane waits for the
// next step, which holds its low half.
inline std::size_t encode_compressed(const char16_t* at, char* dst, const utf16_step_table& /*table*/,
                                     std::size_t* consumed)
{
    const __m256i narrow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m512i units = _mm512_cvtepu16_epi32(narrow);
    const __mmask16 ascii = wide_where(units, kNonAsciiBits & kUnitBits, 0);
    *consumed = kWideUnits;
    if (ascii == kAllLanes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm512_cvtepi32_epi8(units));
        return kWideUnits;
    }
    const __mmask16 twoByte = wide_where(units, kAboveTwoByteBits & kUnitBits, 0);
    const __mmask16 high = wide_where(units, kHalfBits & kUnitBits, kHighValue & kUnitBits);
    const __mmask16 low = wide_where(units, kHalfBits & kUnitBits, kLowValue & kUnitBits);
    const __m512i last = continuation(units);
    const __m512i three = _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi32(units, kThirdShift), _mm512_set1_epi32(kLead3Bits)),
        _mm512_or_si512(_mm512_slli_epi32(continuation(_mm512_srli_epi32(units, kPayloadShift)), kSecondByte),
                        _mm512_slli_epi32(last, kThirdByte)));
    const __m512i two = _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi32(units, kPayloadShift), _mm512_set1_epi32(kLead2Bits)),
                                        _mm512_slli_epi32(last, kSecondByte));
    __m512i bytes = _mm512_mask_blend_epi32(twoByte, three, two);
    bytes = _mm512_mask_blend_epi32(ascii, bytes, units);
    __m512i keep = _mm512_mask_blend_epi32(twoByte, _mm512_set1_epi32(kKeep3), _mm512_set1_epi32(kKeep2));
    keep = _mm512_mask_blend_epi32(ascii, keep, _mm512_set1_epi32(kKeep1));
    if ((high | low) != 0) {
        const __m512i next = _mm512_alignr_epi32(_mm512_setzero_si512(), units, 1);
        bytes = _mm512_mask_blend_epi32(high, bytes, pair_bytes(units, next));
        keep = _mm512_mask_blend_epi32(high, keep, _mm512_set1_epi32(kKeep4));
        const __mmask16 waiting = high & kLastLane;
        keep = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~(low | waiting)), keep);
        *consumed -= waiting != 0 ? 1 : 0;
    }
    const __mmask64 kept = _mm512_test_epi8_mask(keep, keep);
    const auto n = static_cast<std::size_t>(__builtin_popcountll(kept));
    _mm512_mask_storeu_epi8(dst, (std::uint64_t{1} << n) - 1, _mm512_maskz_compress_epi8(kept, bytes));
    return n;
}

}  // namespace

progress encode_utf8_avx512(const char16_t* in, std::size_t length, char* out, std::size_t room)
{
    // Lambdas, unlike function pointers, are sure to be inlined.
    return encode_checked<avx2>(
        in, length, out, room,
        [](const char16_t* at, const char16_t* /*start*/, char* dst, const auto& /*constants*/,
           const utf16_step_table& table, std::size_t* consumed) {
            return encode_compressed(at, dst, table, consumed);
        },
        kWideUnits);
}

}  // namespace fl::i18n::fast
