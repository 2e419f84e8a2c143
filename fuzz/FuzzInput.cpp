/*
 * Every read goes through byte() or bytes(), which stop at size_, and wider numbers are assembled
 * low byte first, so an input that ends midway leaves zeros in the high part.
 */
#include "FuzzInput.hpp"

#include <algorithm>

namespace kestrel::fuzz {

namespace {

constexpr unsigned kBitsPerByte = 8;

}  // namespace

FuzzInput::FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}

uint8_t FuzzInput::byte() { return empty() ? 0 : data_[next_++]; }

uint16_t FuzzInput::u16()
{
    // Read in its own statement, because | fixes no order for its operands: 34 12 gives 0x1234.
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | static_cast<uint16_t>(byte()) << kBitsPerByte);
}

uint32_t FuzzInput::u32()
{
    const uint32_t low = u16();
    return low | static_cast<uint32_t>(u16()) << (2 * kBitsPerByte);
}

uint64_t FuzzInput::u64()
{
    const uint64_t low = u32();
    return low | static_cast<uint64_t>(u32()) << (4 * kBitsPerByte);
}

std::size_t FuzzInput::index(std::size_t count) { return byte() % count; }

std::string FuzzInput::bytes(std::size_t n)
{
    const std::size_t taken = std::min(n, remaining());
    std::string text(reinterpret_cast<const char*>(data_ + next_), taken);
    next_ += taken;
    return text;
}

std::string FuzzInput::rest() { return bytes(remaining()); }

}  // namespace kestrel::fuzz
