#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct inflate_state;

namespace kestrel::archive {

// Raw deflate through ISA-L's inflate, which decodes about twice as fast as
// zlib's on this kind of data: the gzip decoder uses it for reads from a
// point inside a member, where nothing is checked (the scan, which stays on
// zlib, checked every member). Built only where ISA-L is (KESTREL_ISAL).
class IsalInflater {
public:
    enum class Result { Ok, End, Error };

    IsalInflater();
    ~IsalInflater();
    IsalInflater(const IsalInflater&) = delete;
    IsalInflater& operator=(const IsalInflater&) = delete;

    bool Ready() const { return state_ != nullptr; }
    // Starts at a block boundary: bits (0 to 7) high bits of byte come first,
    // then the input; dictionary is the window before the point.
    bool Start(unsigned bits, unsigned char byte, const unsigned char* dictionary, std::size_t length);
    // Decodes from in into out, moving both on. End: the deflate stream is
    // over, and the last leftover input bytes (LeftOver) were read past it.
    Result Inflate(const unsigned char*& in, std::size_t& inSize, unsigned char*& out, std::size_t& outSize);
    std::size_t LeftOver() const;

private:
    std::unique_ptr<inflate_state> state_;
};

}  // namespace kestrel::archive
