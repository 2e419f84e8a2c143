#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::archive {

// Why a cursor's read gave fewer bytes than were asked for.
enum class ByteShortfall : int {
    // Every byte asked for was given.
    None,
    // The archive's bytes end before the range asked for does.
    End,
    // The bytes there cannot be had: the file could not be read, its
    // compressed data is damaged or fails its check, or a remote copy changed
    // or could not be fetched.
    Damaged
};

// One reader's way through the bytes of an archive: its own buffer and, over
// a compressed or remote archive, its own decompression or transfer state, so
// that reading on from where its last read stopped never starts over. A
// cursor is used by one thread at a time; cursors over one ArchiveBytes are
// independent of each other and run in parallel.
class ByteCursor {
public:
    virtual ~ByteCursor() = default;
    ByteCursor(const ByteCursor&) = delete;
    ByteCursor& operator=(const ByteCursor&) = delete;

    // Copies the bytes at [offset, offset + size) of the archive's tar stream
    // (the decompressed bytes of a compressed archive) into buffer and returns
    // how many were copied, from offset on without a gap. Fewer than size
    // only where the bytes end or cannot be had; Shortfall then says which.
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
    // Why the last ReadAt gave fewer bytes than asked for; None after a whole read.
    virtual ByteShortfall Shortfall() const = 0;
    // Says that the bytes [offset, offset + size) are about to be read in
    // order. A cursor over a remote archive fetches them with one request,
    // where reads alone would show it only their first few bytes at a time;
    // others need no warning.
    virtual void WillRead(std::uint64_t offset, std::uint64_t size)
    {
        static_cast<void>(offset);
        static_cast<void>(size);
    }
    // After a Damaged shortfall, a short text (at most 63 characters, of
    // static storage) of its cause, for the archive's error text; null where
    // Damaged says it all.
    virtual const char* ShortfallText() const { return nullptr; }

protected:
    ByteCursor() = default;
};

}  // namespace kestrel::archive
