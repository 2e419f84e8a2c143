#pragma once

#include <fl/i18n/stream_codecvt_string_to_ustring.hpp>

#include <cstddef>
#include <string>

namespace fl::i18n {

// Whether the named encoding is UTF-8, by the decoder's own resolution of
// the name (aliases such as "utf8" included). An unknown name raises
// std::invalid_argument, as the decoder does.
bool names_utf8(const std::string& encoding);

// UTF-8 text made valid, byte for byte what decoding it with the UTF-8
// stream decoder and encoding the result as UTF-8 give: valid characters are
// copied as they are (found at the speed of validation, with no conversion),
// and each run of invalid bytes goes through that decoder, so that every
// invalid sequence becomes U+FFFD exactly where and as often as decoding
// makes it. A byte-order mark is an ordinary character, as in the decoder.
class utf8_repair {
public:
    utf8_repair();

    // Appends the text of [*from, fromEnd) to out and advances *from past
    // what it took: everything, except, while inputEnded is false, a sequence
    // cut by the end of the input, which is to be handed in again, first,
    // next time. Gives how many invalid sequences were replaced.
    std::size_t repair(const char** from, const char* fromEnd, bool inputEnded, std::string& out) const;

private:
    stream_codecvt_string_to_ustring decoder_;
};

}  // namespace fl::i18n
