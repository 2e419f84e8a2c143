#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel::archive {

// The compressed bytes a decoder reads, in order from a chosen offset,
// through its own cursor on the compressed file and a buffer of its own.
class CompressedInput {
public:
    // Enough to keep the decoders' calls few; small enough that a read from
    // a seek point fetches little it does not use.
    static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

    // Null cursor when the memory for it cannot be had; Ready says so.
    explicit CompressedInput(const ArchiveBytes& file);
    bool Ready() const { return cursor_ != nullptr && buffer_.size() == kBufferSize; }

    // Drops what is buffered; the next bytes come from offset.
    void SeekTo(std::uint64_t offset);
    // Buffered bytes, not yet consumed, from Offset() on.
    const unsigned char* Data() const { return buffer_.data() + begin_; }
    std::size_t Size() const { return end_ - begin_; }
    void Consume(std::size_t count) { begin_ += count; }
    // The compressed offset of Data()[0].
    std::uint64_t Offset() const { return offset_ + begin_; }
    // Reads more when nothing is buffered; false when nothing came, and then
    // Failed tells a file that could not be read from one that ended.
    bool Fill();
    bool Failed() const { return failed_; }
    // Copies the next count bytes to out, reading on as needed; false when
    // the file ends or fails first.
    bool Take(unsigned char* out, std::size_t count);

private:
    std::unique_ptr<ByteCursor> cursor_;
    std::vector<unsigned char> buffer_;
    // The compressed offset of buffer_[0].
    std::uint64_t offset_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
};

}  // namespace kestrel::archive
