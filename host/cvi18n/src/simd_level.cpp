#include "simd_level.hpp"

#include <cstdlib>
#include <cstring>

namespace fl::i18n::fast {

namespace {

constexpr simd_level kLevels[] = {simd_level::scalar, simd_level::sse4, simd_level::avx2, simd_level::avx512};

}  // namespace

const char* simd_level_name(simd_level level)
{
    switch (level) {
    case simd_level::scalar:
        return "scalar";
    case simd_level::sse4:
        return "sse4";
    case simd_level::avx2:
        return "avx2";
    case simd_level::avx512:
        return "avx512";
    }
    return "scalar";
}

// The kernels of this level count bits with POPCNT, which every processor
// with SSE4.1 but the very first has.
bool cpu_has_sse41()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

// Windows compilers of the GNU family keep the stack 16-byte aligned and
// spill 32- and 64-byte vectors with aligned moves to slots that are not. The
// AVX2 and AVX-512 sources are built there with every aligned vector move
// assembled as an unaligned one (KESTREL_UNALIGNED_VECTOR_MOVES, set where the
// assembler can), and run only then.
#if (defined(__x86_64__) || defined(__i386__)) && (!defined(_WIN32) || defined(KESTREL_UNALIGNED_VECTOR_MOVES))
#define KESTREL_WIDE_VECTORS_RUN 1
#endif

bool cpu_has_avx2()
{
#if defined(KESTREL_WIDE_VECTORS_RUN)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool cpu_has_avx512_compress()
{
#if defined(KESTREL_WIDE_VECTORS_RUN)
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
#else
    return false;
#endif
}

simd_level processor_simd_level()
{
    if (cpu_has_avx2()) {
        return cpu_has_avx512_compress() ? simd_level::avx512 : simd_level::avx2;
    }
    return cpu_has_sse41() ? simd_level::sse4 : simd_level::scalar;
}

simd_level capped_simd_level(const char* cap, simd_level processor)
{
    if (cap == nullptr) {
        return processor;
    }
    for (const simd_level level : kLevels) {
        if (std::strcmp(cap, simd_level_name(level)) == 0) {
            return level < processor ? level : processor;
        }
    }
    return processor;
}

simd_level active_simd_level()
{
    static const simd_level level = capped_simd_level(std::getenv("KESTREL_SIMD"), processor_simd_level());
    return level;
}

}  // namespace fl::i18n::fast
