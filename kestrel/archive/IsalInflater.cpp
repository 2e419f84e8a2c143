/*
 * Decodes raw deflate from a block boundary by driving ISA-L's streaming inflate over the caller's
 * buffers. Start resets the state, primes it with the odd bits and loads the window, so it comes
 * before the first Inflate. Inflate then lends the caller's pointers to the state and moves them
 * on by what was used, and LeftOver reads what the last call left in the bit buffer.
 */
#include <kestrel/archive/IsalInflater.hpp>

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace kestrel::archive {

namespace {

constexpr unsigned kBitsPerByte = 8;

// ISA-L counts buffer bytes in 32 bits, so a larger size is clamped: 4 GiB gives 4294967295, where
// a plain cast would give 0.
std::uint32_t IsalSize(std::size_t size) { return static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)); }

}  // namespace

// When memory is short the state stays null, so Ready must be asked first: the other methods use
// the state unchecked.
IsalInflater::IsalInflater() : state_(new (std::nothrow) inflate_state) {}

IsalInflater::~IsalInflater() = default;

bool IsalInflater::Start(unsigned bits, unsigned char byte, const unsigned char* dictionary, std::size_t length)
{
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
    // ISA-L keeps the bits it has taken but not used in read_in, lowest first,
    // as zlib's inflatePrime takes them.
    if (bits > 0) {
        // With bits = 3 and byte = 0xA5 the shift is 5 and leaves binary 101.
        state_->read_in = byte >> (kBitsPerByte - bits);
        state_->read_in_length = static_cast<std::int32_t>(bits);
    }
    return isal_inflate_set_dict(state_.get(), const_cast<std::uint8_t*>(dictionary), IsalSize(length)) == COMP_OK;
}

IsalInflater::Result IsalInflater::Inflate(const unsigned char*& in, std::size_t& inSize, unsigned char*& out,
                                           std::size_t& outSize)
{
    state_->next_in = const_cast<std::uint8_t*>(in);
    state_->avail_in = IsalSize(inSize);
    state_->next_out = out;
    state_->avail_out = IsalSize(outSize);
    const std::uint32_t inBefore = state_->avail_in;
    const std::uint32_t outBefore = state_->avail_out;
    const int result = isal_inflate(state_.get());
    in += inBefore - state_->avail_in;
    inSize -= inBefore - state_->avail_in;
    out += outBefore - state_->avail_out;
    outSize -= outBefore - state_->avail_out;
    if (result != ISAL_DECOMP_OK) {
        return Result::Error;
    }
    // An OK result also covers a call that ran out of input or output room, so only the block
    // state tells the end.
    return state_->block_state == ISAL_BLOCK_FINISH ? Result::End : Result::Ok;
}

// Whole bytes ISA-L took into its bit buffer past the stream's last bit.
std::size_t IsalInflater::LeftOver() const
{
    // 19 bits give 2 bytes; the other 3 belong to the byte in which the stream ended.
    return static_cast<std::size_t>(state_->read_in_length) / kBitsPerByte;
}

}  // namespace kestrel::archive
