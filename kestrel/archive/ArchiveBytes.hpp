#pragma once

#include <kestrel/archive/ByteCursor.hpp>

#include <memory>

namespace kestrel::archive {

// The bytes of one archive's tar stream by offset, whatever holds them: a
// plain file read in place with positioned reads, a compressed file
// decompressed from the seek point nearest below each read, a remote file
// fetched by ranges. The tar logic reads archives only through this seam.
//
// Once made (for a compressed archive: once the scan that records its seek
// points is over) an ArchiveBytes does not change and is shared by every
// cursor on any thread without a lock; all mutable reading state lives in
// the cursors.
class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;
    ArchiveBytes(const ArchiveBytes&) = delete;
    ArchiveBytes& operator=(const ArchiveBytes&) = delete;

    // A new cursor, or null when memory for one cannot be had.
    virtual std::unique_ptr<ByteCursor> NewCursor() const = 0;

protected:
    ArchiveBytes() = default;
};

}  // namespace kestrel::archive
