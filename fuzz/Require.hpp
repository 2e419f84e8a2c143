#pragma once

#include <cstdio>
#include <cstdlib>

namespace kestrel::fuzz {

// Ends the run when a property of the code under test does not hold, so that
// the fuzzer keeps the input as a crash and the replay reports it.
inline void require(bool holds, const char* property)
{
    if (!holds) {
        std::fprintf(stderr, "property does not hold: %s\n", property);
        std::abort();
    }
}

}  // namespace kestrel::fuzz
