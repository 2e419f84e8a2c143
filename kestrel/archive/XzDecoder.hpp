#pragma once

#include <kestrel/archive/CompressedInput.hpp>
#include <kestrel/archive/StreamDecoder.hpp>

#include <lzma.h>

#include <cstdint>
#include <vector>

namespace kestrel::archive {

// xz through liblzma, one block at a time: the decoder walks the container
// itself (stream header, blocks, index, footer, stream padding, further
// streams), so every block start is a seek point found in order, and a file
// cut short still gives its blocks before the cut. Each block's check is
// verified by liblzma's block decoder; a walk from a stream's header also
// verifies the index and footer against the blocks it met. xz -T writes a
// block per chunk of input; a file of one block is read from its start by
// every restart.
class XzDecoder final : public StreamDecoder {
public:
    XzDecoder(const ArchiveBytes& file, std::vector<SeekPoint>* points);
    ~XzDecoder() override;

    bool Restart(const SeekPoint& point) override;
    std::size_t Decode(unsigned char* out, std::size_t size, DecodeStatus& status) override;

private:
    enum class Stage { Failed, StreamHeader, BlockOrIndex, Block, Index, Footer, Padding };

    bool ReadStreamHeader();
    bool StartBlock();
    bool DecodeIndex();
    bool ReadFooter();
    bool ReadPadding(bool& streamsEnd);
    void EndBlockDecoder();
    std::size_t Fail(DecodeStatus& status, std::uint64_t damageStart, std::size_t done);

    CompressedInput input_;
    lzma_stream coder_ = LZMA_STREAM_INIT;
    Stage stage_ = Stage::Failed;
    lzma_stream_flags streamFlags_{};
    lzma_block block_{};
    lzma_filter filters_[LZMA_FILTERS_MAX + 1]{};
    bool filtersSet_ = false;
    // Set when the walk began at the stream's header, so the index can be
    // checked against every block of the stream.
    lzma_index_hash* indexHash_ = nullptr;
    bool verifying_ = false;
    // Unchecked walks decode the index only to pass over it.
    lzma_index* index_ = nullptr;
    std::uint8_t check_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t blockStart_ = 0;
    // Zero bytes of stream padding met since the last footer.
    std::uint64_t padding_ = 0;
};

}  // namespace kestrel::archive
