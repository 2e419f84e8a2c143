// Built with SSE4.1 enabled; called only on processors that have it.
#include "utf8_fast_simd.hpp"

namespace fl::i18n::fast {

progress decode_utf8_sse41(const char* in, std::size_t length, char16_t* out, std::size_t room)
{
    return decode_vector<sse41>(in, length, out, room);
}

std::size_t valid_utf8_length_sse41(const char* in, std::size_t length)
{
    return valid_length_vector<sse41>(in, length);
}

}  // namespace fl::i18n::fast
