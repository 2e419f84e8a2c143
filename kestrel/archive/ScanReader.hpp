#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>
#include <kestrel/archive/ByteCursor.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrel::tar {

// The scan's way forward through an archive's bytes: sequential reads from
// offset 0 through one cursor and a large buffer. The scan reads on through
// the buffer wherever the next header lies inside it, so over archives of
// small members the buffer saves nearly every read of the cursor; a skip
// past the buffer costs nothing until the next read.
class ScanReader {
public:
    static constexpr std::size_t kBufferSize = std::size_t{256} * 1024;

    // Reads bytes through cursor, one of theirs.
    ScanReader(const archive::ArchiveBytes& bytes, archive::ByteCursor& cursor);
    ScanReader(const ScanReader&) = delete;
    ScanReader& operator=(const ScanReader&) = delete;

    // Copies the next n bytes into to and moves past them; the count, fewer
    // than n only where the bytes end or cannot be had.
    std::size_t Read(char* to, std::size_t n);
    // The next n bytes, moving past them: where they lie whole in the buffer,
    // there (valid until the next read), else copied into spare, which has
    // room for n; null when fewer than n bytes can be had. Headers are read
    // so, since copying each one out of the buffer cost as much as checking it.
    const char* Take(std::size_t n, char* spare);
    // Lets go of the buffer once the scan is over, so that the index being
    // finished never shares memory with it.
    void Release();
    // Moves count bytes forward without reading them.
    void Skip(std::uint64_t count);

    // The length of the bytes: as they know it, or, while they do not, one
    // past the last byte a read gave before the first read came short.
    std::uint64_t Length() const;

private:
    // Reads at position_ into the buffer; false when nothing came.
    bool Fill();
    // Reads n bytes at position_ through the cursor into to.
    std::size_t ReadThrough(char* to, std::size_t n);

    const archive::ArchiveBytes& bytes_;
    archive::ByteCursor& cursor_;
    std::unique_ptr<char[]> buffer_;
    // The offset of the next byte to give, and the buffered bytes from it on.
    std::uint64_t position_ = 0;
    const char* next_ = nullptr;
    std::size_t held_ = 0;
    // One past the furthest byte read before the first short read.
    std::uint64_t reached_ = 0;
    bool ended_ = false;
};

}  // namespace kestrel::tar
