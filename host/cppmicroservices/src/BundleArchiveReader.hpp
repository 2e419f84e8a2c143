#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace cppmicroservices::loader {

// One entry of the central directory, offsets relative to the archive's start.
struct ArchiveEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localHeaderOffset = 0;
};

// Reads the zip archive appended to the end of a bundle library (or, with
// openBytes, one held in memory, as a Windows bundle's resource is). The archive
// is found the way the framework finds it: the end-of-central-directory
// record is searched backwards from the end of the file, and the archive
// starts at that record's position less the central directory's offset and
// size. Only what bundles use is supported: stored and deflated entries,
// no encryption, no zip64, a single disk.
class BundleArchiveReader {
public:
    // Largest entry content inflated; a manifest is a few kilobytes, and the
    // limit keeps a damaged size field from asking for gigabytes.
    static constexpr std::uint64_t kMaxEntrySize = 1u << 20;

    // Opens file and reads its central directory. False with error() set when
    // the file cannot be read or carries no well-formed archive at its end.
    bool open(const std::string& file);

    // The same for an archive held in memory (a bundle resource on Windows);
    // name stands for it in error texts.
    bool openBytes(const std::string& name, std::string bytes);

    const std::vector<ArchiveEntry>& entries() const { return entries_; }

    // The entry named name, or null.
    const ArchiveEntry* find(const std::string& name) const;

    // Reads and, for method 8, inflates the entry; checks size and CRC.
    // False with error() set on any mismatch.
    bool read(const ArchiveEntry& entry, std::string& content);

    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& message);
    bool readAt(std::uint64_t offset, std::uint64_t length, std::string& bytes);
    // Finds the archive at the end of what open or openBytes took and reads
    // its central directory into entries_.
    bool readDirectory();
    bool locateEndRecord(std::uint64_t& endRecordOffset);
    bool readCentralDirectory(std::uint64_t endRecordOffset);
    bool parseCentralEntry(const std::string& directory, std::size_t& pos, ArchiveEntry& entry);
    bool inflateEntry(const std::string& compressed, std::uint64_t size, std::string& content);

    std::string file_;
    std::ifstream in_;
    // The archive's bytes when it was opened from memory.
    std::string bytes_;
    bool inMemory_ = false;
    std::uint64_t fileSize_ = 0;
    std::uint64_t archiveStart_ = 0;
    std::vector<ArchiveEntry> entries_;
    std::string error_;
};

}  // namespace cppmicroservices::loader
