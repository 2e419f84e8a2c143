#include "simd_level.hpp"
#include "utf16_fast.hpp"
#include "utf8_fast.hpp"

#include <gtest/gtest.h>

#include <string>

using fl::i18n::fast::simd_level;

namespace {

TEST(SimdLevel, CapNamesALevelAndNeverWidensTheProcessors)
{
    const struct {
        const char* cap;
        simd_level processor;
        simd_level expected;
    } cases[] = {
        {nullptr, simd_level::avx2, simd_level::avx2},
        {"scalar", simd_level::avx512, simd_level::scalar},
        {"sse4", simd_level::avx2, simd_level::sse4},
        {"avx2", simd_level::avx512, simd_level::avx2},
        {"avx512", simd_level::avx512, simd_level::avx512},
        {"avx512", simd_level::avx2, simd_level::avx2},  // a cap above the processor's is no help
        {"avx2", simd_level::scalar, simd_level::scalar},
        {"", simd_level::sse4, simd_level::sse4},        // unknown names leave the processor's level
        {"AVX2", simd_level::avx512, simd_level::avx512},
        {"sse4.1", simd_level::avx2, simd_level::avx2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fl::i18n::fast::capped_simd_level(c.cap, c.processor), c.expected)
            << (c.cap == nullptr ? "(unset)" : c.cap) << " on " << simd_level_name(c.processor);
    }
}

TEST(SimdLevel, ActiveLevelFollowsTheEnvironment)
{
    const char* const cap = std::getenv("KESTREL_SIMD");
    EXPECT_EQ(fl::i18n::fast::active_simd_level(),
              fl::i18n::fast::capped_simd_level(cap, fl::i18n::fast::processor_simd_level()));
}

// Each list holds the processor's paths in order of width, so that the
// widest at or below a level is the one the converters take.
template <typename Implementation>
void expectOrderedUpToProcessor(const Implementation* list, std::size_t count)
{
    ASSERT_GE(count, 1u);
    EXPECT_EQ(list[0].level, simd_level::scalar);
    for (std::size_t i = 1; i < count; ++i) {
        EXPECT_LT(list[i - 1].level, list[i].level) << list[i].name;
        EXPECT_LE(list[i].level, fl::i18n::fast::processor_simd_level()) << list[i].name;
    }
}

// The AVX2 paths run wherever the processor has AVX2, Windows builds
// included, whose stack is only 16-byte aligned.
TEST(SimdLevel, TheWidePathsRunWhereTheProcessorHasThem)
{
#if defined(__x86_64__) || defined(__i386__)
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    EXPECT_GE(fl::i18n::fast::processor_simd_level(), simd_level::avx2);
    std::size_t count = 0;
    EXPECT_GE(fl::i18n::fast::utf8_implementations(&count)[count - 1].level, simd_level::avx2);
    EXPECT_GE(fl::i18n::fast::utf16_implementations(&count)[count - 1].level, simd_level::avx2);
#else
    GTEST_SKIP() << "not an x86 processor";
#endif
}

TEST(SimdLevel, ListsHoldThePathsInOrderOfWidth)
{
    std::size_t count = 0;
    const auto* utf8 = fl::i18n::fast::utf8_implementations(&count);
    expectOrderedUpToProcessor(utf8, count);
    const auto* ascii = fl::i18n::fast::ascii_implementations(&count);
    expectOrderedUpToProcessor(ascii, count);
    const auto* utf16 = fl::i18n::fast::utf16_implementations(&count);
    expectOrderedUpToProcessor(utf16, count);
}

}  // namespace
