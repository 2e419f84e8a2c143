#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel::fuzz {

// A cursor over one fuzz input that hands out the choices a target makes.
// Reading past the end gives zeros and empty texts, so every input, however
// short, makes a complete run; a target stops when empty() says so.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size);

    uint8_t byte();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    // An index below count (count must be above 0).
    std::size_t index(std::size_t count);
    // The next bytes, at most n of them.
    std::string bytes(std::size_t n);
    // Every byte not taken yet.
    std::string rest();

    bool empty() const { return next_ == size_; }
    std::size_t remaining() const { return size_ - next_; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

}  // namespace kestrel::fuzz
