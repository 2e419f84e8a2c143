// Every vector path of the converters' fast paths the processor runs, held to
// the scalar one: the UTF-8 decoder, the ASCII widening, the UTF-8
// validation and the UTF-16 to UTF-8 encoder. Each path writes into an output
// area of exactly the room it is offered, with guard units after it that
// must come back untouched, and the room is tight: the scalar path's own
// output, a unit or byte less, or a choice of the input.
//
// Input: a plan byte, a room byte, then the text. The plan chooses whether the
// text's bytes are taken as they are or as choices of characters (mostly
// valid text with rare damage, which reaches far into the vector paths), and
// the same for the UTF-16 units the encoder takes.

#include "FuzzInput.hpp"
#include "Require.hpp"

#include "utf16_fast.hpp"
#include "utf8_fast.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using kestrel::fuzz::FuzzInput;
using kestrel::fuzz::require;
namespace fast = fl::i18n::fast;

constexpr std::size_t kGuardUnits = 48;
constexpr char16_t kGuardUnit = 0xA5A5;
constexpr char kGuardByte = static_cast<char>(0xA5);

// Plan bits.
constexpr uint8_t kChosenBytes = 0x01;  // the UTF-8 text is made of chosen characters
constexpr uint8_t kChosenUnits = 0x02;  // the UTF-16 text is made of chosen characters

// Characters of every UTF-8 length, and damage that makes rare choices.
const char* const kCharacters[] = {
    "a", " ", "\n", "\xC3\xA9", "\xD0\x96", "\xDF\xBF", "\xE2\x82\xAC", "\xE6\x97\xA5", "\xEF\xBF\xBD",
    "\xEF\xBB\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80",
};
const char* const kDamage[] = {"\xFF", "\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF",
                               "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF0\x9F\x98"};
constexpr uint8_t kDamageChoices = 8;  // choice bytes below this damage the text

std::string chosenBytes(const std::string& choices)
{
    std::string text;
    for (const char c : choices) {
        const auto choice = static_cast<uint8_t>(c);
        if (choice < kDamageChoices) {
            text += kDamage[choice % std::size(kDamage)];
        } else {
            text += kCharacters[choice % std::size(kCharacters)];
        }
    }
    return text;
}

// Units of every UTF-8 length, pairs, and (rarely) lone surrogates.
std::u16string chosenUnits(const std::string& choices)
{
    const char16_t* const kUnits[] = {u"a", u"\u00E9", u"\u07FF", u"\u0800", u"\u65E5", u"\uFFFD", u"\uD7FF",
                                      u"\uE000", u"\U0001F600", u"\U0010FFFF", u"\U00010000"};
    const char16_t* const kLone[] = {u"\xD800", u"\xDFFF", u"\xDBFF"};
    std::u16string text;
    for (const char c : choices) {
        const auto choice = static_cast<uint8_t>(c);
        text += choice < kDamageChoices ? kLone[choice % std::size(kLone)] : kUnits[choice % std::size(kUnits)];
    }
    return text;
}

std::u16string rawUnits(const std::string& bytes)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return units;
}

// The rooms each path is offered: the scalar path's output, one less, the
// whole input's worth and the input's choice.
std::vector<std::size_t> roomsFor(std::size_t written, std::size_t most, uint8_t choice)
{
    std::vector<std::size_t> rooms = {written, most, std::min<std::size_t>(choice, most)};
    if (written > 0) {
        rooms.push_back(written - 1);
    }
    return rooms;
}

struct DecodeResult {
    fast::progress p;
    std::u16string units;
};

DecodeResult decodeWith(fast::decode_function decode, const std::string& text, std::size_t room)
{
    std::vector<char16_t> area(room + kGuardUnits, kGuardUnit);
    const fast::progress p = decode(text.data(), text.size(), area.data(), room);
    require(p.consumed <= text.size() && p.written <= room, "a decoder reports no more than it had and was given");
    require(std::all_of(area.begin() + static_cast<std::ptrdiff_t>(p.written), area.end(),
                        [](char16_t u) { return u == kGuardUnit; }),
            "a decoder writes nothing past the units it reports");
    return {p, std::u16string(area.data(), p.written)};
}

void checkDecoders(const fast::implementation* paths, std::size_t count, const std::string& text, uint8_t roomChoice)
{
    const DecodeResult whole = decodeWith(paths[0].decode, text, text.size());
    for (const std::size_t room : roomsFor(whole.p.written, text.size(), roomChoice)) {
        const DecodeResult expected = decodeWith(paths[0].decode, text, room);
        for (std::size_t i = 1; i < count; ++i) {
            const DecodeResult got = decodeWith(paths[i].decode, text, room);
            require(got.p.consumed == expected.p.consumed && got.p.written == expected.p.written,
                    "every decoder path stops where the scalar one does");
            require(got.units == expected.units, "every decoder path makes the scalar one's units");
        }
    }
}

struct EncodeResult {
    fast::progress p;
    std::string bytes;
};

EncodeResult encodeWith(fast::encode_function encode, const std::u16string& units, std::size_t room)
{
    std::vector<char> area(room + kGuardUnits, kGuardByte);
    const fast::progress p = encode(units.data(), units.size(), area.data(), room);
    require(p.consumed <= units.size() && p.written <= room, "an encoder reports no more than it had and was given");
    require(std::all_of(area.begin() + static_cast<std::ptrdiff_t>(p.written), area.end(),
                        [](char b) { return b == kGuardByte; }),
            "an encoder writes nothing past the bytes it reports");
    return {p, std::string(area.data(), p.written)};
}

void checkEncoders(const std::u16string& units, uint8_t roomChoice)
{
    std::size_t count = 0;
    const fast::encoder_implementation* paths = fast::utf16_implementations(&count);
    const std::size_t most = units.size() * fast::kMaxBytesPerUnit + 1;
    const EncodeResult whole = encodeWith(paths[0].encode, units, most);
    for (const std::size_t room : roomsFor(whole.p.written, most, roomChoice)) {
        const EncodeResult expected = encodeWith(paths[0].encode, units, room);
        for (std::size_t i = 1; i < count; ++i) {
            const EncodeResult got = encodeWith(paths[i].encode, units, room);
            require(got.p.consumed == expected.p.consumed && got.p.written == expected.p.written,
                    "every encoder path stops where the scalar one does");
            require(got.bytes == expected.bytes, "every encoder path makes the scalar one's bytes");
        }
    }
    require(fast::utf8_length_bound(units.data(), units.size()) >= whole.p.written,
            "the length bound holds what the encoder writes");
}

void checkValidators(const std::string& text, std::size_t decoded)
{
    std::size_t count = 0;
    const fast::validator_implementation* paths = fast::validator_implementations(&count);
    for (std::size_t i = 0; i < count; ++i) {
        require(paths[i].validate(text.data(), text.size()) == decoded,
                "every validation path ends where decoding with room for all stops");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const uint8_t plan = input.byte();
    const uint8_t roomChoice = input.byte();
    const std::string rest = input.rest();

    const std::string text = (plan & kChosenBytes) != 0 ? chosenBytes(rest) : rest;
    std::size_t count = 0;
    const fast::implementation* decoders = fast::utf8_implementations(&count);
    checkDecoders(decoders, count, text, roomChoice);
    const fast::implementation* widenings = fast::ascii_implementations(&count);
    checkDecoders(widenings, count, text, roomChoice);
    checkValidators(text, decodeWith(decoders[0].decode, text, text.size()).p.consumed);

    checkEncoders((plan & kChosenUnits) != 0 ? chosenUnits(rest) : rawUnits(rest), roomChoice);
    return 0;
}
