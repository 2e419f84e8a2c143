#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "simd_level.hpp"

// Decoding fast paths that need no converter library: the longest valid UTF-8
// prefix of a text into UTF-16, and the widening of ASCII bytes. Each stops
// where the text needs a full converter (an invalid or cut sequence, a byte of
// 0x80 or more), so a caller hands the rest to one and the result is the same
// as that converter's on the whole text.
namespace fl::i18n::fast {

// What a fast path took and gave, in code units of its input and its output
// (bytes and UTF-16 units for the decoders, the other way round for the encoders).
struct progress {
    std::size_t consumed;  // units read from the input
    std::size_t written;   // units written to the output
};

// Decodes the longest prefix of in[0, length) made of whole, valid UTF-8
// characters (the well-formed sequences of the Unicode standard: no overlong
// forms, no surrogates, nothing above U+10FFFF) whose UTF-16 units fit in
// out[0, room). Stops before the first invalid sequence, before a sequence cut
// by the end of the input and before a character that does not fit; writes
// nothing past the units it reports. A byte-order mark and U+0000 are ordinary
// characters here.
progress decode_utf8(const char* in, std::size_t length, char16_t* out, std::size_t room);

// Widens the leading bytes below 0x80 of in[0, length), each to the unit of
// the same value, as far as room allows; stops at the first byte of 0x80 or more.
progress widen_ascii(const char* in, std::size_t length, char16_t* out, std::size_t room);

using decode_function = progress (*)(const char* in, std::size_t length, char16_t* out, std::size_t room);

// The implementations of one fast path that this processor can run, in
// order of width, each with the level it needs; the fast path itself uses the
// widest at or below the active level. Implementation is an aggregate of a
// name, a function and a level.
template <typename Implementation>
struct implementation_list {
    static constexpr std::size_t kMost = 4;  // scalar and three vector paths
    std::array<Implementation, kMost> entries{};
    std::size_t count = 0;

    template <typename Function>
    void add(const char* name, Function function, simd_level level)
    {
        entries[count++] = {name, function, level};
    }

    // Adds those of a fast path's vector versions that this processor runs;
    // a version the build does not hold is null.
    template <typename Function>
    void add_vector_paths(Function sse41, Function avx2, Function avx512)
    {
        const simd_level processor = processor_simd_level();
        if (sse41 != nullptr && processor >= simd_level::sse4) {
            add("sse4.1", sse41, simd_level::sse4);
        }
        if (avx2 != nullptr && processor >= simd_level::avx2) {
            add("avx2", avx2, simd_level::avx2);
        }
        if (avx512 != nullptr && processor >= simd_level::avx512) {
            add("avx512", avx512, simd_level::avx512);
        }
    }

    // The widest entry at or below `level`; the first (scalar) one at least.
    const Implementation& widest(simd_level level) const
    {
        std::size_t chosen = 0;
        for (std::size_t i = 1; i < count; ++i) {
            if (entries[i].level <= level) {
                chosen = i;
            }
        }
        return entries[chosen];
    }
};

// One implementation of a fast path, for tests and benchmarks that run each.
struct implementation {
    const char* name;
    decode_function decode;
    simd_level level;
};

// Every UTF-8 decoder this processor can run, the portable scalar one first;
// decode_utf8 uses the widest the active level allows.
const implementation* utf8_implementations(std::size_t* count);

// Every ASCII widening this build holds, scalar first; widen_ascii uses the
// widest the active level allows (SSE2 counts as the sse4 level, so that the
// scalar level runs no vector code at all).
const implementation* ascii_implementations(std::size_t* count);

// The portable decoders, always built: the vector paths fall back on them for
// the ends of their input.
progress decode_utf8_scalar(const char* in, std::size_t length, char16_t* out, std::size_t room);
progress widen_ascii_scalar(const char* in, std::size_t length, char16_t* out, std::size_t room);

// The vector decoders, each in a source built for its instruction set; call
// only what utf8_implementations lists.
progress decode_utf8_sse41(const char* in, std::size_t length, char16_t* out, std::size_t room);
progress decode_utf8_avx2(const char* in, std::size_t length, char16_t* out, std::size_t room);
progress decode_utf8_avx512(const char* in, std::size_t length, char16_t* out, std::size_t room);

// How many leading bytes of in[0, length) are whole, valid UTF-8 characters
// (as decode_utf8 takes them, with room for all): where the first invalid or
// cut sequence starts, or length.
std::size_t valid_utf8_length(const char* in, std::size_t length);

using validate_function = std::size_t (*)(const char* in, std::size_t length);

struct validator_implementation {
    const char* name;
    validate_function validate;
    simd_level level;
};

// Every UTF-8 validation this processor can run, scalar first;
// valid_utf8_length uses the widest the active level allows.
const validator_implementation* validator_implementations(std::size_t* count);

std::size_t valid_utf8_length_scalar(const char* in, std::size_t length);
std::size_t valid_utf8_length_sse41(const char* in, std::size_t length);
std::size_t valid_utf8_length_avx2(const char* in, std::size_t length);

// The width of the vectors the tables of the vector paths are laid out for.
constexpr std::size_t kVectorBytes = 16;

// Where a piece of at most `bytes` bytes from begin may end without splitting
// a sequence: at the first byte of the sequence the cut falls into (a longer
// run of continuation bytes holds stray ones and may be cut anywhere); when
// that leaves nothing, after the first sequence, so that progress stays
// possible whenever its units fit.
const char* utf8_piece_end(const char* begin, const char* end, std::size_t bytes);

// Where the last whole character of [begin, end) ends: before a final sequence
// whose first byte claims more bytes than are there; end otherwise.
const char* complete_utf8_end(const char* begin, const char* end);

}  // namespace fl::i18n::fast
