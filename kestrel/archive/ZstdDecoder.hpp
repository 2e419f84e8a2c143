#pragma once

#include <kestrel/archive/CompressedInput.hpp>
#include <kestrel/archive/StreamDecoder.hpp>

#include <cstdint>
#include <vector>

struct ZSTD_DCtx_s;

namespace kestrel::archive {

// zstd through libzstd's streaming decoder. Frames are independent, so every
// frame start is a seek point (pzstd and the seekable format write many;
// skippable frames are passed over by the decoder). A file of one frame, as
// zstd writes by default, is read from its start by every restart: zstd
// gives no way into the middle of a frame. Frame checksums, which zstd
// writes by default, are verified by the decoder; a frame whose window is
// larger than libzstd's default limit (128 MiB) is refused as damaged rather
// than given that much memory per reader.
class ZstdDecoder final : public StreamDecoder {
public:
    ZstdDecoder(const ArchiveBytes& file, std::vector<SeekPoint>* points);
    ~ZstdDecoder() override;

    bool Restart(const SeekPoint& point) override;
    std::size_t Decode(unsigned char* out, std::size_t size, DecodeStatus& status) override;

private:
    std::size_t Fail(DecodeStatus& status, std::uint64_t damageStart, std::size_t done);

    CompressedInput input_;
    ZSTD_DCtx_s* context_ = nullptr;
    bool failed_ = true;
    // Between two frames: the next byte starts one.
    bool atFrameStart_ = true;
    std::uint64_t position_ = 0;
    std::uint64_t frameStart_ = 0;
};

}  // namespace kestrel::archive
