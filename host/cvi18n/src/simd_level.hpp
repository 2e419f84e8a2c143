#pragma once

#include <cstdint>

// Which instruction-set paths the fast converters may take. Every path the
// processor runs is built and listed (tests and benchmarks run each); the
// converters themselves take the widest one at or below the active level,
// which the environment variable KESTREL_SIMD can lower so that every path
// can be used and measured on one machine.
namespace fl::i18n::fast {

// In order of width; each level runs everything below it as well.
enum class simd_level : std::uint8_t { scalar, sse4, avx2, avx512 };

// The name KESTREL_SIMD takes for a level: "scalar", "sse4", "avx2", "avx512".
const char* simd_level_name(simd_level level);

// The widest level this processor runs.
simd_level processor_simd_level();

// The level a cap text gives on a processor of the given level: the named
// level, or the processor's when the named one is wider. We chose to ignore a
// missing or unknown text (the processor's level holds) rather than fail: the
// variable only ever narrows what the processor can do, and a program must
// not stop converting text over a misspelt name.
simd_level capped_simd_level(const char* cap, simd_level processor);

// The level the converters use: the processor's, capped by KESTREL_SIMD as
// read once, on first use.
simd_level active_simd_level();

// What the processor reports of the instruction sets of the vector paths.
// SSE4.1 with POPCNT.
bool cpu_has_sse41();
bool cpu_has_avx2();
// AVX-512 with the byte and word instructions, byte permutes and word compression (BW, VL, VBMI, VBMI2).
bool cpu_has_avx512_compress();

}  // namespace fl::i18n::fast
