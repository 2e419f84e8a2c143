#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The zip records the archive reader needs, each field as offset and width
// from the start of its record (all little-endian).
namespace cppmicroservices::loader::zip {

struct Field {
    std::size_t offset;
    std::size_t width;
};

namespace end_record {
constexpr std::uint32_t kSignature = 0x06054b50;
constexpr std::size_t kSize = 22;
constexpr Field kSignatureField{0, 4};
constexpr Field kDiskNumber{4, 2};
constexpr Field kDirectoryDisk{6, 2};
constexpr Field kEntriesOnDisk{8, 2};
constexpr Field kEntries{10, 2};
constexpr Field kDirectorySize{12, 4};
constexpr Field kDirectoryOffset{16, 4};
constexpr Field kCommentLength{20, 2};
// The comment is the only variable part after the record, at most 0xFFFF bytes.
constexpr std::size_t kMaxCommentLength = 0xFFFF;
}  // namespace end_record

namespace central {
constexpr std::uint32_t kSignature = 0x02014b50;
constexpr std::size_t kSize = 46;
constexpr Field kSignatureField{0, 4};
constexpr Field kFlags{8, 2};
constexpr Field kMethod{10, 2};
constexpr Field kCrc32{16, 4};
constexpr Field kCompressedSize{20, 4};
constexpr Field kSize32{24, 4};
constexpr Field kNameLength{28, 2};
constexpr Field kExtraLength{30, 2};
constexpr Field kCommentLength{32, 2};
constexpr Field kLocalHeaderOffset{42, 4};
}  // namespace central

namespace local {
constexpr std::uint32_t kSignature = 0x04034b50;
constexpr std::size_t kSize = 30;
constexpr Field kSignatureField{0, 4};
constexpr Field kNameLength{26, 2};
constexpr Field kExtraLength{28, 2};
}  // namespace local

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint16_t kFlagEncrypted = 0x0001;

// Reads field of the record at recordStart into value; false when the bytes
// end before the field does.
inline bool readField(const std::string& bytes, std::size_t recordStart, Field field, std::uint64_t& value)
{
    if (recordStart > bytes.size() || field.offset + field.width > bytes.size() - recordStart) {
        return false;
    }
    value = 0;
    for (std::size_t i = field.width; i > 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[recordStart + field.offset + i - 1]);
    }
    return true;
}

}  // namespace cppmicroservices::loader::zip
