#pragma once

#include "ZipRecords.hpp"

#include <cstdint>
#include <ctime>
#include <string>

namespace plugins::bundle {

// Writes the resource archive of a bundle: exactly two entries, first
// "<symbolic_name>/manifest.json" deflated (version needed 20, external
// attributes 0), then the folder "<symbolic_name>/" stored and empty (version
// needed 0, external attributes 0x10). Both carry version-made-by 0 and flags
// 0, no extra field and no comment; the archive has no comment either. General
// zip tools add extra fields and host bits, which is why this exists.
class BundleArchiveWriter {
public:
    // What timestamp gives for a SOURCE_DATE_EPOCH that is no count of seconds.
    static constexpr std::time_t kInvalidTimestamp = -1;

    // modified is the entries' time stamp, written as its UTC date and time
    // (two-second steps); dates outside 1980 to 2107, which the zip time
    // format cannot hold, are written as 1980-01-01 00:00.
    BundleArchiveWriter(std::string symbolicName, std::string manifest, std::time_t modified);

    // The time to stamp an archive with: the seconds since 1970 that
    // sourceDateEpoch (the SOURCE_DATE_EPOCH variable of reproducible builds)
    // gives when it is set and not empty, else now. kInvalidTimestamp when
    // it is set to anything but a non-negative decimal number.
    static std::time_t timestamp(const char* sourceDateEpoch, std::time_t now);

    // Builds the archive into archive. False with error() set when deflate
    // fails or a size does not fit the archive's 32-bit fields.
    bool write(std::string& archive);

    const std::string& error() const { return error_; }

private:
    struct Entry {
        std::string name;
        std::uint16_t versionNeeded;
        std::uint16_t method;
        std::uint32_t crc32;
        std::string data;
        std::uint64_t size;
        std::uint32_t externalAttributes;
        std::uint64_t localHeaderOffset;
    };

    bool deflate(const std::string& content, std::string& compressed);
    // Writes the fields both records of an entry carry; false when one does not fit.
    bool putEntryFields(std::string& record, const zip::EntryFields& fields, const Entry& entry) const;
    bool appendLocal(std::string& archive, Entry& entry);
    bool appendCentral(std::string& archive, const Entry& entry);
    bool appendEndRecord(std::string& archive, std::uint64_t directoryOffset, std::uint64_t entryCount);
    bool fail(const std::string& message);

    std::string symbolicName_;
    std::string manifest_;
    std::uint16_t dosTime_ = 0;
    std::uint16_t dosDate_ = 0;
    std::string error_;
};

}  // namespace plugins::bundle
