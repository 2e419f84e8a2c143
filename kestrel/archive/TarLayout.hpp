#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::tar {

// The fixed-width fields of a tar header block that the index reads. Offsets
// and widths are those of the POSIX ustar header; the older header shares the
// name, size and typeflag fields.
struct Field {
    std::size_t offset;
    std::size_t width;
};

constexpr std::size_t kBlockSize = 512;

constexpr Field kNameField{0, 100};
constexpr Field kSizeField{124, 12};
constexpr Field kChecksumField{148, 8};
constexpr Field kTypeflagField{156, 1};
constexpr Field kMagicField{257, 6};
constexpr Field kPrefixField{345, 155};

// "ustar" followed by NUL marks a POSIX header whose prefix field is part of
// the name; the GNU header's "ustar  " does not.
constexpr char kUstarMagic[] = {'u', 's', 't', 'a', 'r', '\0'};
static_assert(sizeof(kUstarMagic) == kMagicField.width);

// Entry types.
constexpr char kTypeRegular = '0';
constexpr char kTypeRegularOld = '\0';
constexpr char kTypeContiguous = '7';  // read as a regular file, as other readers do
constexpr char kTypeFirstDataless = '1';  // hard link; '1' to '6' are passed over without skipping data
constexpr char kTypeSymlink = '2';
constexpr char kTypeFolder = '5';
constexpr char kTypeLastDataless = '6';   // FIFO
constexpr char kTypeGnuLongName = 'L';
constexpr char kTypeGnuLongLink = 'K';
constexpr char kTypePaxLocal = 'x';
constexpr char kTypePaxGlobal = 'g';
constexpr char kTypeGnuSparse = 'S';
constexpr char kTypeGnuDumpdir = 'D';  // a folder whose data lists its contents (incremental dumps)

// The map of an old GNU sparse header: up to four (offset, length) pairs of
// 12-byte numbers, then a byte that is set when the map goes on in extension
// blocks after the header, then the file's real size. Each extension block
// holds 21 more pairs and sets the byte at kSparseExtensionMore while yet
// another follows. The size field counts only the stored data.
constexpr Field kSparseMapField{386, 96};
constexpr Field kSparseExtendedField{482, 1};
constexpr Field kSparseRealSizeField{483, 12};
constexpr Field kSparseExtensionMapField{0, 504};
constexpr std::size_t kSparseExtensionMore = 504;
constexpr std::size_t kSparseNumberWidth = 12;
constexpr std::size_t kSparsePairWidth = 2 * kSparseNumberWidth;

// Lengths are 32-bit signed numbers, so a member this long or longer cannot be indexed.
constexpr std::uint64_t kMemberSizeLimit = std::uint64_t{1} << 31;

}  // namespace kestrel::tar
