#pragma once

#include <kestrel/archive/MCTT_TarKinds.hpp>
#include <kestrel/archive/MemberIndex.hpp>
#include <kestrel/archive/SeekIndex.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::tar {

// The file form of an archive's index, laid out to be mapped and used in
// place: loading checks it and points the indexes into it, with no work or
// memory per member beyond reading each byte once.
//
// Every number is little-endian; every section starts at a multiple of 8
// bytes from the file's start, and the bytes between sections are zero.
//
//   header, kHeaderSize (216) bytes:
//     0   magic "KSTRLIDX"
//     8   u32 format version (kVersion); any other is refused
//     12  u32 header size (216)
//     16  u64 the file's own size
//     24  u64 checksum (IndexChecksum) of every byte from offset 32 to the end
//     32  u32 scan end kind (MCTT_ScanEndKind), u32 flags (bit 0: the
//         normalised index is present)
//     40  u64 scan end offset
//     48  u64 the archive's length (of its tar stream, decompressed)
//     56  ten sections, each u64 offset and u64 size in bytes, in this order:
//   identity       what the index was made from, compared byte for byte
//                  with the archive's own (ArchiveIdentity): a u32 kind and
//                  the kind's fields, so that other sources (an address with
//                  its validators) name themselves in a form of their own
//   entries        MemberIndex::Entry (24 bytes: u64 start, u64 key offset in
//                  units, u32 key length, u32 length or kind), in key order
//   units          the keys' UTF-16 units, little-endian
//   slots          the hash table, u64 each (MemberIndex::HashKey)
//   normal entries, normal units, normal slots
//                  the same for the index of normalised keys; empty when
//                  flag bit 0 is clear
//   start order    u32 positions in the entries of every member, by start:
//                  lets loading prove that no two members overlap and that
//                  all lie inside the archive in one pass
//   sparse maps    per member with holes, by ascending start: u64 start,
//                  u64 real size, u64 region count, then per region u64
//                  offset and u64 length
//   seek points    where decompression of a compressed archive can resume
//                  (EncodeSeekPoints): u32 format, u32 0, u64 decompressed
//                  size, u64 damage offset, u64 point count, then per point
//                  u64 compressed offset, u64 decompressed offset, u8 bits,
//                  u8 check, u16 0, u32 window size and the window's bytes,
//                  padded with zeros to a multiple of 8; empty for a plain
//                  file
//
// Other entries' kinds are the MCTT_EntryKind values in the entries' length
// field (with MemberIndex::kOtherMark); the key order is the entries' order.
namespace saved {

constexpr std::size_t kHeaderSize = 216;
// 2: a hash table of exactly two slots a key, probed from the hash scaled to
// the count (1 had a power of two of slots, probed from the hash's low bits).
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kNormalisedFlag = 1;

enum Section : std::size_t {
    kIdentity,
    kEntries,
    kUnits,
    kSlots,
    kNormalEntries,
    kNormalUnits,
    kNormalSlots,
    kStartOrder,
    kSparseMaps,
    kSeekPoints,
    kSectionCount
};

}  // namespace saved

// The seek points section's bytes of index, and back: false when the bytes
// are cut, hold another count than they carry, or give points that
// archive::IsUsable refuses.
std::string EncodeSeekPoints(const archive::SeekIndex& index);
bool DecodeSeekPoints(std::string_view bytes, archive::SeekIndex& index);

// A 64-bit checksum of bytes, taken 32 bytes at a time in four lanes so that
// it runs at memory speed; fixed, since saved files depend on it.
std::uint64_t IndexChecksum(const void* data, std::size_t size);

// What a saved index holds, as the archive index gives it for saving or as
// loading finds it in a file. The pointers of a decoded one point into the
// file's bytes.
struct SavedIndexParts {
    std::string_view identity;
    MemberIndex::Image main;
    bool hasNormalised = false;
    MemberIndex::Image normalised;
    const std::uint32_t* startOrder = nullptr;
    std::uint64_t startOrderCount = 0;
    std::string_view sparseMaps;
    std::string_view seekPoints;
    MCTT_ScanEnd scanEnd{MCTT_ScanEndKind::NotScanned, 0};
    std::uint64_t archiveLength = 0;
};

// The bytes of a saved index of the indexes and what parts names beside
// them (main and normalised in parts are ignored: the indexes give them).
// Raises std::bad_alloc when memory runs out.
std::string EncodeSavedIndex(const MemberIndex& main, const MemberIndex* normalised, const SavedIndexParts& parts);

// Reads the header and the sections of a saved index of size bytes at data
// (8-byte aligned): true, with parts pointing into data, when the magic, the
// version, the sizes, the checksum and the section bounds all hold. What the
// sections say is checked where it is used (MemberIndex::Adopt, the archive
// index's own checks).
// When checksum is false the checksum is left to SavedChecksumHolds, which a
// caller may run beside the other checks: every check is made for bytes that
// may be anything, so none depends on the checksum having held first.
bool DecodeSavedIndex(const unsigned char* data, std::size_t size, SavedIndexParts& parts, bool checksum = true);
// Whether the checksum in the header of the size bytes at data (at least a
// header's worth) is that of the bytes after it.
bool SavedChecksumHolds(const unsigned char* data, std::size_t size);

}  // namespace kestrel::tar
