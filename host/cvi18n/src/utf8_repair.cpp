#include <fl/i18n/utf8_repair.hpp>

#include "utf8_fast.hpp"

#include <fl/i18n/string_conversion.hpp>

#include <algorithm>
#include <cstring>

namespace fl::i18n {

namespace {

constexpr char kUtf8[] = "UTF-8";
// The longest piece of invalid text handed to the decoder at once: an
// invalid or cut sequence is at most 4 bytes, and the fast path takes over
// again after it.
constexpr std::size_t kPieceBytes = 16;
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr std::size_t kReplacementBytes = sizeof kReplacementUtf8 - 1;

// How often U+FFFD stands in UTF-8 text [begin, end); valid text holds its
// bytes only as that character.
std::size_t count_replacements(const char* begin, const char* end)
{
    std::size_t count = 0;
    for (const char* p = begin;;) {
        p = static_cast<const char*>(std::memchr(p, kReplacementUtf8[0], static_cast<std::size_t>(end - p)));
        if (p == nullptr || static_cast<std::size_t>(end - p) < kReplacementBytes) {
            return count;
        }
        if (std::memcmp(p, kReplacementUtf8, kReplacementBytes) == 0) {
            ++count;
            p += kReplacementBytes;
        } else {
            ++p;
        }
    }
}

}  // namespace

bool names_utf8(const std::string& encoding)
{
    const stream_codecvt_string_to_ustring decoder(encoding, false);
    return std::strcmp(decoder.encoding(), kUtf8) == 0;
}

utf8_repair::utf8_repair() : decoder_(kUtf8, false) {}

std::size_t utf8_repair::repair(const char** from, const char* fromEnd, bool inputEnded, std::string& out) const
{
    std::size_t replaced = 0;
    const char* p = *from;
    while (p != fromEnd) {
        const std::size_t valid = fast::valid_utf8_length(p, static_cast<std::size_t>(fromEnd - p));
        out.append(p, valid);
        p += valid;
        if (p == fromEnd) {
            break;
        }
        // Pieces end before a first byte, where no sequence can span, so
        // decoding each on its own gives what decoding the whole text would.
        const char* pieceEnd = fast::utf8_piece_end(p, fromEnd, kPieceBytes);
        if (pieceEnd == fromEnd && !inputEnded) {
            pieceEnd = fast::complete_utf8_end(p, fromEnd);
            if (pieceEnd == p) {
                break;
            }
        }
        std::u16string units(static_cast<std::size_t>(pieceEnd - p), u'\0');
        char16_t* to = units.data();
        const char* pieceFrom = p;
        while (pieceFrom != pieceEnd && decoder_.convert(&to, units.data() + units.size(), &pieceFrom, pieceEnd, true) != 0) {
        }
        units.resize(static_cast<std::size_t>(to - units.data()));
        const std::string piece = to_utf8(units);
        replaced += count_replacements(piece.data(), piece.data() + piece.size()) - count_replacements(p, pieceEnd);
        out += piece;
        p = pieceEnd;
    }
    *from = p;
    return replaced;
}

}  // namespace fl::i18n
