#include <kestrel/streams/MemberInflater.hpp>

#if defined(KESTREL_ISAL)
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#if !defined(KESTREL_ISAL)
// Never made where the build has no ISA-L.
struct inflate_state {};
#endif

namespace kestrel::streams {

namespace {

// zlib's windowBits: the largest window, with 16 added for the gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;
// Bits of zlib's data_type: the unused bits of the last byte taken, whether
// the block being decoded is the last, and whether inflate stopped at the
// end of a block (or of the header).
constexpr int kUnusedBitsMask = 7;
constexpr int kLastBlockFlag = 64;
constexpr int kBlockBoundaryFlag = 128;
#if defined(KESTREL_ISAL)
// deflate's window, which a block may refer back into.
constexpr std::size_t kWindowSize = std::size_t{32} * 1024;
constexpr unsigned kBitsPerByte = 8;
#endif

// Both libraries count in 32 bits; larger requests are served in parts.
unsigned ChunkSize(std::size_t size) { return static_cast<unsigned>(std::min<std::size_t>(size, UINT_MAX)); }

}  // namespace

InflateEngine MemberInflater::Fastest()
{
#if defined(KESTREL_ISAL)
    return InflateEngine::Isal;
#else
    return InflateEngine::Zlib;
#endif
}

MemberInflater::MemberInflater(InflateEngine engine) : engine_(InflateEngine::Zlib) { UseEngine(engine); }

MemberInflater::~MemberInflater() { EndZlib(); }

void MemberInflater::EndZlib()
{
    if (live_ && engine_ == InflateEngine::Zlib) {
        inflateEnd(&z_);
    }
}

void MemberInflater::UseEngine(InflateEngine engine)
{
#if !defined(KESTREL_ISAL)
    engine = InflateEngine::Zlib;
#endif
    if (engine != engine_) {
        EndZlib();
        live_ = false;
        engine_ = engine;
    }
}

bool MemberInflater::MakeIsalState()
{
    if (isal_ == nullptr) {
        isal_.reset(new (std::nothrow) inflate_state);
    }
    return isal_ != nullptr;
}

bool MemberInflater::Start()
{
#if defined(KESTREL_ISAL)
    if (engine_ == InflateEngine::Isal) {
        if (!MakeIsalState()) {
            return false;
        }
        isal_inflate_init(isal_.get());
        isal_->crc_flag = ISAL_GZIP;
        live_ = true;
        return true;
    }
#endif
    if (live_) {
        return inflateReset(&z_) == Z_OK;
    }
    z_ = z_stream{};
    live_ = inflateInit2(&z_, kGzipWindowBits) == Z_OK;
    return live_;
}

bool MemberInflater::CopyFrom(const MemberInflater& other)
{
    UseEngine(other.engine_);
    stopAtBlocks_ = other.stopAtBlocks_;
    if (!other.live_) {
        return true;
    }
#if defined(KESTREL_ISAL)
    if (engine_ == InflateEngine::Isal) {
        if (!MakeIsalState()) {
            return false;
        }
        // The state is plain data: its pointers are set again on every call.
        *isal_ = *other.isal_;
        live_ = true;
        return true;
    }
#endif
    EndZlib();
    live_ = inflateCopy(&z_, const_cast<z_stream*>(&other.z_)) == Z_OK;
    return live_;
}

MemberInflater::Result MemberInflater::Inflate(const unsigned char*& in, std::size_t& inSize, unsigned char*& out,
                                               std::size_t& outSize)
{
    return engine_ == InflateEngine::Isal ? InflateIsal(in, inSize, out, outSize)
                                          : InflateZlib(in, inSize, out, outSize);
}

MemberInflater::Result MemberInflater::InflateZlib(const unsigned char*& in, std::size_t& inSize, unsigned char*& out,
                                                   std::size_t& outSize)
{
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = ChunkSize(inSize);
    z_.next_out = out;
    z_.avail_out = ChunkSize(outSize);
    const uInt inBefore = z_.avail_in;
    const uInt outBefore = z_.avail_out;
    const int result = inflate(&z_, stopAtBlocks_ ? Z_BLOCK : Z_NO_FLUSH);
    in += inBefore - z_.avail_in;
    inSize -= inBefore - z_.avail_in;
    out += outBefore - z_.avail_out;
    outSize -= outBefore - z_.avail_out;
    switch (result) {
    case Z_STREAM_END:
        return Result::End;
    case Z_OK:
    case Z_BUF_ERROR:
        return Result::Ok;
    case Z_MEM_ERROR:
        return Result::NoMemory;
    default:
        return Result::Damaged;
    }
}

MemberInflater::Result MemberInflater::InflateIsal(const unsigned char*& in, std::size_t& inSize, unsigned char*& out,
                                                   std::size_t& outSize)
{
#if defined(KESTREL_ISAL)
    inflate_state& state = *isal_;
    state.next_in = const_cast<std::uint8_t*>(in);
    state.avail_in = ChunkSize(inSize);
    state.next_out = out;
    state.avail_out = ChunkSize(outSize);
    const std::uint32_t inBefore = state.avail_in;
    const std::uint32_t outBefore = state.avail_out;
    const int result = isal_inflate(&state);
    // At the end ISA-L gives back the whole bytes its bit buffer held past
    // the trailer; never more than it was given in this call.
    const std::uint32_t taken = state.avail_in <= inBefore ? inBefore - state.avail_in : 0;
    in += taken;
    inSize -= taken;
    out += outBefore - state.avail_out;
    outSize -= outBefore - state.avail_out;
    if (result < 0) {
        return Result::Damaged;
    }
    return state.block_state == ISAL_BLOCK_FINISH ? Result::End : Result::Ok;
#else
    (void)in;
    (void)inSize;
    (void)out;
    (void)outSize;
    return Result::Damaged;
#endif
}

bool MemberInflater::AtBlockBoundary() const
{
    return live_ && engine_ == InflateEngine::Zlib && (z_.data_type & kBlockBoundaryFlag) != 0 &&
           (z_.data_type & kLastBlockFlag) == 0;
}

unsigned MemberInflater::UnusedBits() const { return static_cast<unsigned>(z_.data_type & kUnusedBitsMask); }

bool MemberInflater::ContinueThroughIsal(unsigned char lastByte)
{
#if defined(KESTREL_ISAL)
    if (!AtBlockBoundary() || !MakeIsalState()) {
        return false;
    }
    unsigned char window[kWindowSize];
    uInt windowLength = sizeof window;
    if (inflateGetDictionary(&z_, window, &windowLength) != Z_OK) {
        return false;
    }
    const unsigned bits = UnusedBits();
    const auto crc = static_cast<std::uint32_t>(z_.adler);
    const auto total = static_cast<std::uint32_t>(z_.total_out);
    inflate_state& state = *isal_;
    isal_inflate_init(&state);
    // Raw deflate, then the gzip trailer, checked against the CRC and the
    // length (modulo 2^32, as the trailer holds it) of the member so far.
    state.crc_flag = ISAL_GZIP_NO_HDR_VER;
    state.crc = crc;
    state.total_out = total;
    // ISA-L keeps the bits it has taken but not used in read_in, lowest first.
    if (bits > 0) {
        state.read_in = lastByte >> (kBitsPerByte - bits);
        state.read_in_length = static_cast<std::int32_t>(bits);
    }
    if (windowLength > 0 && isal_inflate_set_dict(&state, window, windowLength) != COMP_OK) {
        return false;
    }
    EndZlib();
    engine_ = InflateEngine::Isal;
    stopAtBlocks_ = false;
    live_ = true;
    return true;
#else
    (void)lastByte;
    return false;
#endif
}

}  // namespace kestrel::streams
