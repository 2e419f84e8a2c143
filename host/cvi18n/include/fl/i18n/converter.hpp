#pragma once

#include <string>

namespace fl::i18n {

// A converter of whole texts: each call converts one complete text.
template <class To, class From>
class converter {
public:
    converter() = default;
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;
    virtual ~converter() = default;

    virtual std::basic_string<To> convert(const From* begin, const From* end) const = 0;
};

}  // namespace fl::i18n
