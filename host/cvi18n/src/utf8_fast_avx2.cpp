// Built with AVX2 enabled; called only on processors that have it.
#include "utf8_fast_avx2.hpp"

namespace fl::i18n::fast {

progress decode_utf8_avx2(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    // Lambdas, unlike function pointers, are sure to be inlined.
    return decode_vector(
        in, length, out, room, [](const unsigned char* bytes, std::size_t n) { return wide_validated_length(bytes, n); },
        [](const unsigned char* bytes, char16_t* units) { return wide_ascii(bytes, units); });
}

}  // namespace fl::i18n::fast
