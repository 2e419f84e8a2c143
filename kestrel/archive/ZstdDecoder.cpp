/*
 * Decodes a zstd file frame by frame into the caller's buffer. A new decoder counts as failed, so
 * Restart has to succeed before Decode gives bytes. Decode then moves data from input_ through
 * libzstd's context, advances position_ by what comes out, and hands each frame start it meets to
 * Record, as a point for Restart.
 */
#include <kestrel/archive/ZstdDecoder.hpp>

#include <zstd.h>

namespace kestrel::archive {

ZstdDecoder::ZstdDecoder(const ArchiveBytes& file, std::vector<SeekPoint>* points) : StreamDecoder(points), input_(file)
{
}

ZstdDecoder::~ZstdDecoder() { ZSTD_freeDCtx(context_); }

bool ZstdDecoder::Restart(const SeekPoint& point)
{
    // Stays set on the early returns below, so Decode refuses to go on from a half-done restart.
    failed_ = true;
    if (!input_.Ready()) {
        return false;
    }
    // A later restart reuses the context; resetting the session drops a frame left half decoded
    // and keeps the context's parameters.
    if (context_ == nullptr) {
        context_ = ZSTD_createDCtx();
        if (context_ == nullptr) {
            return false;
        }
    } else if (ZSTD_isError(ZSTD_DCtx_reset(context_, ZSTD_reset_session_only))) {
        return false;
    }
    input_.SeekTo(point.compressedOffset);
    position_ = frameStart_ = point.uncompressedOffset;
    atFrameStart_ = true;
    failed_ = false;
    return true;
}

std::size_t ZstdDecoder::Fail(DecodeStatus& status, std::uint64_t damageStart, std::size_t done)
{
    failed_ = true;
    status = DecodeStatus::Damaged;
    SetDamageStart(damageStart);
    return done;
}

std::size_t ZstdDecoder::Decode(unsigned char* out, std::size_t size, DecodeStatus& status)
{
    status = DecodeStatus::Ok;
    std::size_t done = 0;
    while (done < size) {
        if (failed_) {
            return Fail(status, position_, done);
        }
        const bool more = input_.Fill();
        if (!more && atFrameStart_) {
            if (input_.Failed()) {
                return Fail(status, position_, done);
            }
            status = DecodeStatus::End;
            return done;
        }
        // With a first frame of 500 compressed and 2000 plain bytes, the second point is {500,
        // 2000}.
        if (atFrameStart_) {
            SeekPoint start;
            start.compressedOffset = input_.Offset();
            start.uncompressedOffset = position_;
            Record(std::move(start));
            frameStart_ = position_;
            atFrameStart_ = false;
        }
        ZSTD_inBuffer in{input_.Data(), input_.Size(), 0};
        ZSTD_outBuffer output{out + done, size - done, 0};
        const std::size_t result = ZSTD_decompressStream(context_, &output, &in);
        input_.Consume(in.pos);
        // Counted before the error check, since a failing call may already have written output.
        done += output.pos;
        position_ += output.pos;
        if (ZSTD_isError(result)) {
            // A format error or a failing checksum: the frame is not vouched
            // for from its start.
            return Fail(status, frameStart_, done);
        }
        // Zero is libzstd's sign that a frame is decoded and flushed completely.
        atFrameStart_ = result == 0;
        // With no input left the decoder may still hold output; once it
        // gives none, the frame is cut short, and what came before is exact.
        if (!more && !atFrameStart_ && output.pos == 0) {
            return Fail(status, position_, done);
        }
    }
    return done;
}

}  // namespace kestrel::archive
