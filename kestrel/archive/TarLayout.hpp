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
constexpr Field kTypeflagField{156, 1};
constexpr Field kMagicField{257, 6};
constexpr Field kPrefixField{345, 155};

// An old-style name counts up to this many bytes: the byte after them is
// overwritten with NUL before the name is used.
constexpr std::size_t kPlainNameLength = 99;

// "ustar" followed by NUL marks a POSIX header whose prefix field is part of
// the name; the GNU header's "ustar  " does not.
constexpr char kUstarMagic[] = {'u', 's', 't', 'a', 'r', '\0'};
static_assert(sizeof(kUstarMagic) == kMagicField.width);

// Entry types.
constexpr char kTypeRegular = '0';
constexpr char kTypeRegularOld = '\0';
constexpr char kTypeFirstDataless = '1';  // hard link; '1' to '6' are passed over without skipping data
constexpr char kTypeLastDataless = '6';   // FIFO
constexpr char kTypeGnuLongName = 'L';
constexpr char kTypeGnuLongLink = 'K';
constexpr char kTypePaxLocal = 'x';
constexpr char kTypePaxGlobal = 'g';
constexpr char kTypeGnuSparse = 'S';

// An old GNU sparse header whose map does not fit sets this byte; the map then
// goes on in extension blocks after the header, each setting the byte at
// kSparseExtensionMore while yet another follows. The size field counts none
// of them.
constexpr Field kSparseExtendedField{482, 1};
constexpr std::size_t kSparseExtensionMore = 504;

// Lengths are 32-bit signed numbers, so a member this long or longer cannot be indexed.
constexpr std::uint64_t kMemberSizeLimit = std::uint64_t{1} << 31;

}  // namespace kestrel::tar
