// Built with AVX2 enabled; called only on processors that have it.
#include "utf16_fast_simd.hpp"

namespace fl::i18n::fast {

progress encode_utf8_avx2(const char16_t* in, std::size_t length, char* out, std::size_t room)
{
    return encode_vector<avx2>(in, length, out, room);
}

}  // namespace fl::i18n::fast
