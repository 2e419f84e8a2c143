#pragma once

#include <kestrel/archive/ByteCursor.hpp>

#include <fl/filesystem/file_identity.hpp>

#include <cstdint>
#include <limits>
#include <memory>

namespace kestrel::remote {
class HttpResource;
}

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
    static constexpr std::uint64_t kUnknownLength = std::numeric_limits<std::uint64_t>::max();

    virtual ~ArchiveBytes() = default;
    ArchiveBytes(const ArchiveBytes&) = delete;
    ArchiveBytes& operator=(const ArchiveBytes&) = delete;

    // A new cursor, or null when memory for one cannot be had.
    virtual std::unique_ptr<ByteCursor> NewCursor() const = 0;
    // The cursor the archive's scan reads through, in order from offset 0;
    // it must be gone before any other cursor is made. Over a compressed
    // archive it records the seek points as it goes (the only change the
    // bytes ever see); elsewhere it is any cursor.
    virtual std::unique_ptr<ByteCursor> NewScanCursor() { return NewCursor(); }
    // The first byte of the tar stream that cannot be vouched for, as the
    // scan found it (a compressed archive's damaged or cut data), or
    // kNoDamage. Reads at or past it fail.
    static constexpr std::uint64_t kNoDamage = std::numeric_limits<std::uint64_t>::max();
    virtual std::uint64_t DamageOffset() const { return kNoDamage; }
    // The length of the tar stream, or kUnknownLength while it is not known
    // (a compressed archive before a read has reached its end). The scan
    // tells a cut archive from a whole one by it; where it is unknown, the
    // scan takes the end where a read first stops short of it.
    virtual std::uint64_t Length() const { return kUnknownLength; }
    // The identity of the local file the bytes are read from, by which a
    // saved index of them is known; false where there is none (the default).
    virtual bool Identify(fl::filesystem::file_identity& /*identity*/) const { return false; }
    // The file on a web server the bytes come from, whose address and
    // identity key a saved index of them; null where there is none (the
    // default).
    virtual const remote::HttpResource* RemoteSource() const { return nullptr; }

protected:
    ArchiveBytes() = default;
};

}  // namespace kestrel::archive
