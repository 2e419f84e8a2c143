#pragma once

// The UTF-8 cases the fast paths and the repair of UTF-8 text are held to.

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace utf8_cases {

// Sequences at the edges of validity; each with the length of its valid prefix.
struct SequenceCase {
    const char* name;
    std::string bytes;
    std::size_t valid;
};

inline const std::vector<SequenceCase>& sequenceCases()
{
    static const std::vector<SequenceCase> cases = {
        {"ascii", "abc", 3},
        {"U+0000", std::string("\0a", 2), 2},
        {"U+0080", "\xC2\x80", 2},
        {"U+07FF", "\xDF\xBF", 2},
        {"U+0800", "\xE0\xA0\x80", 3},
        {"U+D7FF", "\xED\x9F\xBF", 3},
        {"U+E000", "\xEE\x80\x80", 3},
        {"U+FEFF byte-order mark", "\xEF\xBB\xBF", 3},
        {"U+FFFF", "\xEF\xBF\xBF", 3},
        {"U+10000", "\xF0\x90\x80\x80", 4},
        {"U+1F600", "\xF0\x9F\x98\x80", 4},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
        {"overlong 2", "\xC0\x80", 0},
        {"overlong 2 high", "\xC1\xBF", 0},
        {"overlong 3", "\xE0\x9F\xBF", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"last surrogate", "\xED\xBF\xBF", 0},
        {"overlong 4", "\xF0\x8F\xBF\xBF", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"F5 lead", "\xF5\x80\x80\x80", 0},
        {"FF byte", "\xFF", 0},
        {"stray continuation", "\x80", 0},
        {"continuation after a character", "\xC3\xA9\xBF", 2},
        {"missing continuation 2", "\xC3\x41", 0},
        {"missing continuation 3", "\xE2\x82\x41", 0},
        {"missing continuation 4", "\xF0\x9F\x98\x41", 0},
        {"lead after lead", "\xE2\xE2\x82\xAC", 0},
        {"cut 2", "\xC3", 0},
        {"cut 3", "\xE2\x82", 0},
        {"cut 4", "\xF0\x9F\x98", 0},
    };
    return cases;
}

// Valid text of every character length, to put cases at every position
// relative to the vector paths' blocks and steps.
// Without 4-byte characters when fourByte is false, which the vector paths
// take in longer strides.
inline std::string validText(std::size_t bytes, unsigned seed, bool fourByte = true)
{
    const char* const chars[] = {"a", "Z", "\n", "\xC3\xA9", "\xD0\x96", "\xE2\x82\xAC", "\xE6\x97\xA5",
                                 "\xEA\xB0\x80", "\xF0\x9F\x98\x80"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < bytes) {
        const std::string c = chars[random() % (std::size(chars) - (fourByte ? 0 : 1))];
        if (text.size() + c.size() > bytes) {
            text.append(bytes - text.size(), 'x');
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace utf8_cases
