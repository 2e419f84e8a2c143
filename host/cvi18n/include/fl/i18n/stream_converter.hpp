#pragma once

#include <cstddef>

namespace fl::i18n {

// A converter that streams: it keeps its state between calls, so a text can be
// handed to it in pieces cut anywhere.
template <class To, class From>
class stream_converter {
public:
    stream_converter() = default;
    stream_converter(const stream_converter&) = delete;
    stream_converter& operator=(const stream_converter&) = delete;
    virtual ~stream_converter() = default;

    // Converts from [*from, fromEnd) into [*to, toEnd) and advances both pointers
    // past what was consumed and written.
    // - Returns the progress made (units written plus units consumed); 0 means
    //   that no progress is possible with this input and this room.
    // - While inputEnded is false, the units of an incomplete sequence at the end
    //   of the input are left unconsumed, to be handed in again, first, next time.
    // - When inputEnded is true, an incomplete sequence is converted as invalid.
    virtual std::size_t convert(To** to, To* toEnd, const From** from, const From* fromEnd,
                                bool inputEnded) const = 0;
};

}  // namespace fl::i18n
