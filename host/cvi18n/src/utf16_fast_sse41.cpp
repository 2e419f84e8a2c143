// Built with SSE4.1 enabled; called only on processors that have it.
#include "utf16_fast_simd.hpp"

namespace fl::i18n::fast {

progress encode_utf8_sse41(const char16_t* in, std::size_t length, char* out, std::size_t room)
{
    return encode_vector<sse41>(in, length, out, room);
}

}  // namespace fl::i18n::fast
