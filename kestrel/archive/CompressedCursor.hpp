#pragma once

#include <kestrel/archive/ByteCursor.hpp>
#include <kestrel/archive/StreamDecoder.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel::archive {

class CompressedArchiveBytes;

// A reader of a compressed archive's decompressed bytes with a decoder of
// its own. Reads go on from where the last one stopped without a restart;
// a read behind that, or past a later seek point, restarts at the last point
// at or before its offset and decodes on to it.
class CompressedCursor final : public ByteCursor {
public:
    // scan: the archive's scan cursor, which records into the archive's index.
    CompressedCursor(const CompressedArchiveBytes& bytes, CompressedArchiveBytes* scan,
                     std::unique_ptr<StreamDecoder> decoder);

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;
    ByteShortfall Shortfall() const override { return shortfall_; }

private:
    bool MoveTo(std::uint64_t offset);
    std::size_t ReadFrom(std::uint64_t offset, unsigned char* out, std::size_t size);
    std::size_t Decode(unsigned char* out, std::size_t size);

    const CompressedArchiveBytes& bytes_;
    CompressedArchiveBytes* scan_;
    std::unique_ptr<StreamDecoder> decoder_;
    // Whether decoder_ stands at position_, ready to go on.
    bool ready_ = false;
    std::uint64_t position_ = 0;
    ByteShortfall shortfall_ = ByteShortfall::None;
    // Where bytes before a read's offset are decoded to and dropped.
    std::vector<unsigned char> discard_;
};

}  // namespace kestrel::archive
