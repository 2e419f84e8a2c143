#pragma once

#include <cstdint>

// What the scan of an archive and its lookups tell about it: how the scan
// ended, and what a name stands for. Apart from MCTT_TarFile, so that the scan
// that finds them needs nothing of the archive class.

// How the last scan of an archive ended (MCTT_TarFile::GetScanEnd).
enum class MCTT_ScanEndKind : int {
    // No scan yet: the archive was never opened, or it was closed.
    NotScanned,
    // The file ended after one or more all-zero blocks, the archive's end
    // marker, or two or more of them were followed by what is no archive (a
    // tail shorter than a block, a block that is no header), which is not
    // read. The offset is that of the first zero block after the last entry.
    EndBlocks,
    // The file ended after a whole entry without any end marker; the offset
    // is the file's length.
    EndOfFile,
    // A header, an extended header, a sparse map or a member's data (its
    // padding included) was cut short by the end of the file, or could not be
    // read; the offset is the file's length. The members before it, and a
    // member whose data is cut, stay indexed.
    CutShort,
    // A header's checksum did not match its bytes (a file that is no tar
    // archive at all usually ends so at offset 0); the offset is the header's.
    BadChecksum,
    // A header whose size does not parse, an extended header whose own size
    // does not, a malformed sparse map, or data that would reach past the
    // largest file offset; the offset is the header's.
    BadHeader,
    // The file is empty; the offset is 0.
    Empty,
    // A compressed archive's data is cut short, cannot be read, breaks its
    // format or fails a check value (gzip CRC and length, zstd checksum, xz
    // check, index or footer). The offset is in the decompressed stream: the
    // first byte that cannot be vouched for (the start of the gzip member,
    // zstd frame or xz block that failed, or where a cut stopped decoding).
    // Members wholly before it stay indexed and read exactly; reads at or
    // past it fail. It is reported whatever the tar scan itself found, since
    // the entries it found at or past the offset are not to be trusted.
    Damaged
};

struct MCTT_ScanEnd {
    MCTT_ScanEndKind kind;
    // The byte where the scan ended, as each kind above says.
    std::uint64_t offset;
};

// What a name stands for in an archive (MCTT_TarFile::GetEntryKind).
enum class MCTT_EntryKind : int {
    // Nothing in the archive has that name, or the archive is not open.
    Absent,
    // An indexed member: lfopen opens it.
    Member,
    // A folder: a folder entry, an old-style entry whose name ends in "/",
    // any folder that holds entries, and the archive's root.
    Folder,
    // A hard or symbolic link; links are not indexed.
    Link,
    // A regular member of 2 GiB or more, which 32-bit lengths cannot serve.
    TooLarge,
    // Any other entry with a name: a device, a FIFO, an unknown entry type.
    Other
};
