// Built with SSE4.1 enabled; called only on processors that have it.
#include "utf16_fast_simd.hpp"

namespace fl::i18n::fast {

progress encode_utf8_sse41(const char16_t* in, std::size_t length, char* out, std::size_t room)
{
    // Lambdas, unlike function pointers, are sure to be inlined.
    return encode_vector(
        in, length, out, room,
        [](const char16_t* at, unsigned carryIn, unsigned* carryOut, std::size_t* bytes) {
            return check_block16(at, carryIn, carryOut, bytes);
        },
        2 * kUnitsPerVector,
        [](const char16_t* at, char* dst, std::size_t room, const utf16_step_table& table, std::size_t* consumed) {
            return encode_block(at, dst, room, table, consumed);
        },
        kUnitsPerVector);
}

}  // namespace fl::i18n::fast
