#pragma once

#include <string>

namespace fl::filesystem::detail {

// Character types of a path: the operating system's wide character and the
// character of the path's stored text.
template <class NativeChar, class TextChar>
struct path_traits {
    using native_char_type = NativeChar;
    using char_type = TextChar;
    using string_type = std::basic_string<TextChar>;
};

}  // namespace fl::filesystem::detail
