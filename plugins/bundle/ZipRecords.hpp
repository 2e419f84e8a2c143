#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The three zip records a bundle archive is made of, each field as offset and
// width from the start of its record. Every number is little-endian.
namespace plugins::bundle::zip {

struct Field {
    std::size_t offset;
    std::size_t width;
};

// The fields a local header and a central directory entry share, each at
// its own offset in the two records.
struct EntryFields {
    Field versionNeeded;
    Field flags;
    Field method;
    Field time;
    Field date;
    Field crc32;
    Field compressedSize;
    Field size;
    Field nameLength;
    Field extraLength;
};

namespace local {
constexpr std::uint32_t kSignature = 0x04034b50;
constexpr std::size_t kSize = 30;
constexpr Field kSignatureField{0, 4};
constexpr Field kVersionNeeded{4, 2};
constexpr Field kFlags{6, 2};
constexpr Field kMethod{8, 2};
constexpr Field kTime{10, 2};
constexpr Field kDate{12, 2};
constexpr Field kCrc32{14, 4};
constexpr Field kCompressedSize{18, 4};
constexpr Field kSize32{22, 4};
constexpr Field kNameLength{26, 2};
constexpr Field kExtraLength{28, 2};
constexpr EntryFields kEntryFields{kVersionNeeded, kFlags, kMethod, kTime, kDate,
                                   kCrc32, kCompressedSize, kSize32, kNameLength, kExtraLength};
}  // namespace local

namespace central {
constexpr std::uint32_t kSignature = 0x02014b50;
constexpr std::size_t kSize = 46;
constexpr Field kSignatureField{0, 4};
constexpr Field kVersionMadeBy{4, 2};
constexpr Field kVersionNeeded{6, 2};
constexpr Field kFlags{8, 2};
constexpr Field kMethod{10, 2};
constexpr Field kTime{12, 2};
constexpr Field kDate{14, 2};
constexpr Field kCrc32{16, 4};
constexpr Field kCompressedSize{20, 4};
constexpr Field kSize32{24, 4};
constexpr Field kNameLength{28, 2};
constexpr Field kExtraLength{30, 2};
constexpr Field kCommentLength{32, 2};
constexpr Field kDiskStart{34, 2};
constexpr Field kInternalAttributes{36, 2};
constexpr Field kExternalAttributes{38, 4};
constexpr Field kLocalHeaderOffset{42, 4};
constexpr EntryFields kEntryFields{kVersionNeeded, kFlags, kMethod, kTime, kDate,
                                   kCrc32, kCompressedSize, kSize32, kNameLength, kExtraLength};
}  // namespace central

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
}  // namespace end_record

// Largest value a field of width bytes holds.
constexpr std::uint64_t maxValue(Field field)
{
    return field.width >= sizeof(std::uint64_t) ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * field.width)) - 1;
}

// Writes value into field of record. False, with the record unchanged, when
// the value does not fit the field or the field does not fit the record.
inline bool putField(std::string& record, Field field, std::uint64_t value)
{
    if (value > maxValue(field) || field.offset + field.width > record.size()) {
        return false;
    }
    for (std::size_t i = 0; i < field.width; ++i) {
        record[field.offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return true;
}

}  // namespace plugins::bundle::zip
