#pragma once

namespace fl::i18n {

// The converter that does the work behind the decoder and the encoder: ICU on
// Linux, the system's code pages on Windows.
#if defined(_WIN32)
class code_page_converter;
using converter_backend = code_page_converter;
#else
class icu_converter;
using converter_backend = icu_converter;
#endif

}  // namespace fl::i18n
