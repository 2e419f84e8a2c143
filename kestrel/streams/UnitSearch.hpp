#pragma once

#include <cstddef>

namespace kestrel::detail {

// Searches of a run of UTF-16 code units for one unit: each gives the index of
// the first unit equal to c in [first, last), or last - first when there is
// none. FindUnit is the fastest the build offers; the others are there so that
// tests run every path over the same cases whatever the build chose.
std::size_t FindUnit(const char16_t* first, const char16_t* last, char16_t c) noexcept;

// One unit at a time; always compiled, and the tail of every other path.
std::size_t FindUnitScalar(const char16_t* first, const char16_t* last, char16_t c) noexcept;

#if defined(__SSE2__)
// Eight units at a time, the remaining fewer than eight by FindUnitScalar.
std::size_t FindUnitSse2(const char16_t* first, const char16_t* last, char16_t c) noexcept;
#endif

}  // namespace kestrel::detail
