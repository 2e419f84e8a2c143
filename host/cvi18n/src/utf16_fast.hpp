#pragma once

#include "utf8_fast.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The encoding fast path that needs no converter library: the longest valid
// UTF-16 prefix of a text into UTF-8. It stops where the text needs a full
// converter (a lone surrogate), so a caller hands a short piece from there to
// one and goes on; the result is the same as that converter's on the whole text.
namespace fl::i18n::fast {

// Encodes the longest prefix of in[0, length) made of whole, valid UTF-16
// characters (a high surrogate followed by a low one is a pair; any other
// surrogate is not valid) whose UTF-8 bytes fit in out[0, room). Stops before
// the first lone surrogate, before a high surrogate that ends the input and
// before a character that does not fit; writes nothing past the bytes it
// reports. U+0000 and U+FEFF are ordinary characters here.
progress encode_utf8(const char16_t* in, std::size_t length, char* out, std::size_t room);

using encode_function = progress (*)(const char16_t* in, std::size_t length, char* out, std::size_t room);

// One implementation of the encoder, for tests and benchmarks that run each.
struct encoder_implementation {
    const char* name;
    encode_function encode;
    simd_level level;
};

// Every UTF-16 to UTF-8 encoder this processor can run, the portable scalar
// one first; encode_utf8 uses the widest the active level allows.
const encoder_implementation* utf16_implementations(std::size_t* count);

// The portable encoder, always built; the vector paths use it for the blocks
// that hold surrogates and for the ends of their input.
progress encode_utf8_scalar(const char16_t* in, std::size_t length, char* out, std::size_t room);

// The vector encoders, each in a source built for its instruction set; call
// only what utf16_implementations lists.
progress encode_utf8_sse41(const char16_t* in, std::size_t length, char* out, std::size_t room);
progress encode_utf8_avx2(const char16_t* in, std::size_t length, char* out, std::size_t room);
progress encode_utf8_avx512(const char16_t* in, std::size_t length, char* out, std::size_t room);

// How the vector encoders compact their units' bytes: each unit's bytes are
// made in a 32-bit lane of its own, and a shuffle keeps the bytes of four
// units, in order, from their 16 bytes of lanes: a row of the table below,
// chosen by two bits a unit.
constexpr std::size_t kUnitsPerRow = 4;
constexpr std::size_t kRows = std::size_t{1} << (2 * kUnitsPerRow);

// A shuffle: byte i of the result is byte row[i] of the source, or zero
// where row[i] has its high bit set.
using utf16_shuffle = std::uint8_t[kVectorBytes];

struct utf16_step_table {
    // Four units in 32-bit lanes [ASCII byte, last byte, lead of three,
    // lead of two or middle byte], by two bits a unit, unit i's at bits 2i
    // (ASCII) and 2i + 1 (two bytes or fewer): 0b11 keeps the ASCII byte,
    // 0b10 the lead of two and the last byte, 0b00 the lead of three, the
    // middle and the last byte (0b01 does not occur and keeps one byte).
    // Row 0b11'00'10'11 (units 3 to 0): unit 0 one byte, unit 1 two, unit 2
    // three, unit 3 one.
    utf16_shuffle mixed[kRows];
    // The bytes each of those rows keeps.
    std::uint8_t mixedLength[kRows];
};

// Made at compile time.
const utf16_step_table& utf16_steps();

// The most UTF-8 bytes one UTF-16 unit can need: three for a character of
// the basic plane; a pair needs four for its two units.
constexpr std::size_t kMaxBytesPerUnit = 3;

// Whether [p, end), not empty, starts with a whole, valid character: a unit
// that is not a surrogate, or a high surrogate and a low one.
bool starts_character(const char16_t* p, const char16_t* end);

// Where a piece of at most `units` units (at least 1) from begin may end
// without splitting a surrogate pair: a cut between the halves of a pair moves
// before the pair, or after it when that would leave nothing.
const char16_t* utf16_piece_end(const char16_t* begin, const char16_t* end, std::size_t units);

// The longest piece encode_utf8_text hands to the full converter: lone
// surrogates come singly or in short runs, and the fast path takes over again
// after them.
constexpr std::size_t kSlowPieceUnits = 16;

// The UTF-8 bytes of in[0, length) when every surrogate, paired or not, is
// taken to need three: enough for the whole text whatever stands for its lone
// surrogates, as long as that takes at most three bytes (U+FFFD takes three).
std::size_t utf8_length_bound(const char16_t* in, std::size_t length);

// Encodes the whole text [begin, end) to UTF-8: valid runs through the fast
// path, each piece from where it stops through slow(pieceBegin, pieceEnd),
// which gives that piece's bytes as a std::string (the full converter's
// substitution for the lone surrogates it holds). A piece ends where no pair
// is split, so the result is the same as slow's on the whole text.
template <class Slow>
std::string encode_utf8_text(const char16_t* begin, const char16_t* end, Slow slow)
{
    std::string out;
    // Sized once for the common case, so that the output is neither zeroed
    // nor touched far beyond what it needs.
    out.resize(utf8_length_bound(begin, static_cast<std::size_t>(end - begin)));
    std::size_t written = 0;
    // Room for `bytes` more and for the rest [rest, end) at the most any unit takes.
    const auto makeRoom = [&](std::size_t bytes, const char16_t* rest) {
        const std::size_t needed = written + bytes + static_cast<std::size_t>(end - rest) * kMaxBytesPerUnit;
        if (out.size() < needed) {
            out.resize(needed);
        }
    };
    for (const char16_t* p = begin;;) {
        const progress done =
            encode_utf8(p, static_cast<std::size_t>(end - p), &out[0] + written, out.size() - written);
        p += done.consumed;
        written += done.written;
        if (p == end) {
            break;
        }
        // Out of room, only ever after a longer substitution than planned for.
        // With room for the rest, a stop at a character's start would repeat
        // for ever: the full converter takes that piece instead.
        const bool roomForRest = out.size() - written >= static_cast<std::size_t>(end - p) * kMaxBytesPerUnit;
        if (starts_character(p, end) && !roomForRest) {
            makeRoom(0, p);
            continue;
        }
        const char16_t* const pieceEnd = utf16_piece_end(p, end, kSlowPieceUnits);
        const std::string piece = slow(p, pieceEnd);
        if (out.size() - written < piece.size()) {
            makeRoom(piece.size(), pieceEnd);
        }
        std::memcpy(&out[0] + written, piece.data(), piece.size());
        written += piece.size();
        p = pieceEnd;
    }
    out.resize(written);
    return out;
}

}  // namespace fl::i18n::fast
